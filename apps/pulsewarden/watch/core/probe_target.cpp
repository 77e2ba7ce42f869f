// What a probe is and how a line names it.
#include "probe_target.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const struct {
	const char *option;
	ProbeKind kind;
	const char *word;   // how a line names it; null: by its target alone
} kinds[] = {
	{"--http", probeHttp, nullptr},
	{"--tcp", probeTcp, "tcp"},
	{"--process", probeProcess, "process"},
	{"--service", probeService, "service"},
	{"--file", probeFile, "file"},
	{nullptr, probeHttp, nullptr},
};

static size_t kindAt(ProbeKind kind)
{
	size_t i = 0;
	while (kinds[i].option && kinds[i].kind != kind)
		i++;
	return i;
}

const char *probeOption(ProbeKind kind)
{
	return kinds[kindAt(kind)].option;
}

bool probeKindNamed(const char *option, ProbeKind *kind)
{
	size_t i = 0;
	while (kinds[i].option && strcmp(kinds[i].option, option) != 0)
		i++;
	*kind = kinds[i].kind;
	return kinds[i].option != nullptr;
}

// Query parameters whose names say that what they carry is a secret, read
// without case, "-", "_" or ".": named so whole, or ending so (access_token,
// X-Amz-Security-Token, x-api-key, client_secret, X-Goog-Signature).
static const char *const secretNames[] = {"key", "sig", "auth", "pass", "pwd", "jwt", "code", nullptr};
static const char *const secretEndings[] = {"token", "secret", "password", "passwd", "signature", "authorization",
	"credential", "credentials", "apikey", "accesskey", "secretkey", "privatekey", "appkey", "authkey",
	"subscriptionkey", "functionskey", "sessionid", "sessid", nullptr};

// A parameter's name as a server reads it: "%74oken" is "token".
static bool namesSecret(const char *name, size_t length)
{
	char folded[48];
	size_t n = 0;
	bool cut = false;
	for (size_t i = 0; i < length; i++) {
		char c = name[i];
		if (c == '%' && i + 2 < length && isxdigit(static_cast<unsigned char>(name[i + 1]))
			&& isxdigit(static_cast<unsigned char>(name[i + 2]))) {
			char hex[3] = {name[i + 1], name[i + 2], '\0'};
			c = static_cast<char>(strtol(hex, nullptr, 16));
			i += 2;
		}
		if (c == '-' || c == '_' || c == '.')
			continue;
		// However long the name, its ending is kept: only the ending of a
		// name cut short can say secret.
		if (n + 1 == sizeof folded) {
			memmove(folded, folded + 1, --n);
			cut = true;
		}
		folded[n++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	}
	folded[n] = '\0';
	for (const char *const *whole = secretNames; !cut && *whole; whole++)
		if (strcmp(folded, *whole) == 0)
			return true;
	for (const char *const *ending = secretEndings; *ending; ending++) {
		size_t at = strlen(*ending);
		if (n >= at && strcmp(folded + n - at, *ending) == 0)
			return true;
	}
	return false;
}

// Where a secret sits in a URL's text.
struct Secret {
	const char *at;
	size_t length;
	bool password;   // else a parameter's value
};

// Each secret of a URL in the order of its text, to `each`, until it says
// stop: the password (http://USER:PASSWORD@HOST/), then each value of a
// parameter named as a secret, in the query or in the fragment.
template <typename Each> static void eachSecret(const char *url, Each each)
{
	const char *authority = strstr(url, "://");
	if (!authority)
		return;
	authority += 3;
	size_t length = strcspn(authority, "/?#");
	const char *at = nullptr;
	for (const char *p = authority; p < authority + length; p++)
		if (*p == '@')
			at = p;
	const char *colon = at ? static_cast<const char *>(memchr(authority, ':', static_cast<size_t>(at - authority)))
		: nullptr;
	if (colon && !each(Secret{colon + 1, static_cast<size_t>(at - colon - 1), true}))
		return;
	for (const char *p = authority + length + strcspn(authority + length, "?#"); *p;) {
		p++;
		size_t segment = strcspn(p, "&;#");
		const char *equals = static_cast<const char *>(memchr(p, '=', segment));
		if (equals && namesSecret(p, static_cast<size_t>(equals - p))
			&& !each(Secret{equals + 1, static_cast<size_t>(p + segment - equals - 1), false}))
			return;
		p += segment;
	}
}

static const char secretMark[] = "<secret>";

// Text put together piece by piece, cut where it no longer fits.
struct Pieces {
	char *text;
	size_t size;
	size_t used;
	bool whole;
};

static void put(Pieces *p, const char *piece, size_t length)
{
	size_t room = p->size > p->used ? p->size - p->used - 1 : 0;
	size_t n = length < room ? length : room;
	memcpy(p->text + p->used, piece, n);
	p->used += n;
	p->text[p->used] = '\0';
	p->whole = p->whole && n == length;
}

bool probeShownTarget(const Probe &probe, char *text, size_t size, TargetShown how)
{
	if (!size)
		return false;
	Pieces shown = {text, size, 0, true};
	text[0] = '\0';
	const char *from = probe.target;
	if (probe.kind == probeHttp)
		eachSecret(probe.target, [&](const Secret &secret) {
			if (secret.password && how == shownInLines) {
				// Left out with its colon, as the lines have always shown it.
				put(&shown, from, static_cast<size_t>(secret.at - 1 - from));
				from = secret.at + secret.length;
			} else if (secret.length) {
				put(&shown, from, static_cast<size_t>(secret.at - from));
				put(&shown, secretMark, strlen(secretMark));
				from = secret.at + secret.length;
			}
			return true;
		});
	put(&shown, from, strlen(from));
	return shown.whole;
}

void hideTargetSecrets(const Probe &probe, char *text, size_t size)
{
	if (probe.kind != probeHttp || !size)
		return;
	// The secrets first, so that none is looked for inside the mark left
	// for another; at each place the longest that is there.
	Secret secrets[32];
	int count = 0;
	eachSecret(probe.target, [&](const Secret &secret) {
		if (secret.length)
			secrets[count++] = secret;
		return count < static_cast<int>(sizeof secrets / sizeof secrets[0]);
	});
	if (!count)
		return;
	char hidden[1024];
	Pieces out = {hidden, sizeof hidden, 0, true};
	hidden[0] = '\0';
	for (const char *p = text; *p;) {
		size_t longest = 0;
		for (int i = 0; i < count; i++)
			if (secrets[i].length > longest && strncmp(p, secrets[i].at, secrets[i].length) == 0)
				longest = secrets[i].length;
		if (longest) {
			put(&out, secretMark, strlen(secretMark));
			p += longest;
		} else {
			put(&out, p++, 1);
		}
	}
	snprintf(text, size, "%s", hidden);
}

// The kind's word, then the target; a URL names itself.
static void named(const Probe &probe, char separator, char *text, size_t size)
{
	const char *word = kinds[kindAt(probe.kind)].word;
	char shown[300];
	probeShownTarget(probe, shown, sizeof shown);
	if (word)
		snprintf(text, size, "%s%c%s", word, separator, shown);
	else
		snprintf(text, size, "%s", shown);
}

void probeName(const Probe &probe, char *text, size_t size)
{
	named(probe, ' ', text, size);
}

void probeLabel(const Probe &probe, char *text, size_t size)
{
	named(probe, ':', text, size);
}

static bool hasScheme(const char *url, const char *scheme)
{
	size_t n = strlen(scheme);
	return strncasecmp(url, scheme, n) == 0 && strncmp(url + n, "://", 3) == 0;
}

bool splitHostPort(const char *target, char *host, size_t hostSize, char *port, size_t portSize)
{
	const char *colon;
	size_t hostLength;
	const char *hostStart = target;
	if (target[0] == '[') {
		// An IPv6 address, in brackets so that its colons are not the port's.
		const char *close = strchr(target, ']');
		if (!close || close[1] != ':')
			return false;
		hostStart = target + 1;
		hostLength = static_cast<size_t>(close - hostStart);
		colon = close + 1;
	} else {
		colon = strchr(target, ':');
		if (!colon || strchr(colon + 1, ':'))
			return false;
		hostLength = static_cast<size_t>(colon - target);
	}
	const char *digits = colon + 1;
	size_t n = strspn(digits, "0123456789");
	if (hostLength == 0 || hostLength >= hostSize || n == 0 || n > 5 || digits[n] || digits[0] == '0'
		|| n >= portSize)
		return false;
	long number = 0;
	for (size_t i = 0; i < n; i++)
		number = number * 10 + (digits[i] - '0');
	if (number > 65535)
		return false;
	memcpy(host, hostStart, hostLength);
	host[hostLength] = '\0';
	memcpy(port, digits, n + 1);
	return true;
}

const char *systemdUnitProblem(const char *name)
{
	static const char *const types[] = {"service", "socket", "target", "device", "mount", "automount", "swap", "timer",
		"path", "slice", "scope", nullptr};
	char unit[300];
	snprintf(unit, sizeof unit, "%s%s", name, strchr(name, '.') ? "" : ".service");
	if (strlen(unit) > 255)
		return "longer than a unit's name may be (255 bytes)";
	if (strspn(unit, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_.\\@") != strlen(unit))
		return "not a unit's name (letters, digits and :-_.\\@ only)";
	const char *dot = strrchr(unit, '.');
	size_t t = 0;
	while (types[t] && strcmp(types[t], dot + 1) != 0)
		t++;
	if (!types[t])
		return "not a unit's name (a suffix such as .service, .socket or .timer)";
	const char *at = strchr(unit, '@');
	if (dot == unit || at == unit || (at && (strchr(at + 1, '@') || at + 1 >= dot)))
		return "not a unit's name (NAME.service, or NAME@INSTANCE.service)";
	return nullptr;
}

const char *probeTargetProblem(const Probe &probe)
{
	if (!*probe.target)
		return "an empty name";
	switch (probe.kind) {
	case probeHttp: {
		const char *host = probe.target + (hasScheme(probe.target, "http") ? 7
			: hasScheme(probe.target, "https") ? 8 : 0);
		if (host == probe.target)
			return strstr(probe.target, "://") ? "the scheme must be http or https"
				: "not a URL (http://HOST[:PORT][/PATH] or https://...)";
		if (!*host || *host == '/' || *host == ':' || *host == '?' || *host == '#')
			return "a URL names a host";
		for (const char *p = probe.target; *p; p++)
			if (isspace(static_cast<unsigned char>(*p)) || static_cast<unsigned char>(*p) < ' ')
				return "a URL has no spaces or control characters (%20 for a space)";
		return nullptr;
	}
	case probeTcp: {
		char host[256];
		char port[8];
		if (!splitHostPort(probe.target, host, sizeof host, port, sizeof port))
			return "not HOST:PORT (a name or an address, a port from 1 to 65535; [ADDRESS]:PORT for IPv6)";
		return nullptr;
	}
	case probeProcess:
		return strchr(probe.target, '/') || strchr(probe.target, '\\') ? "a process is named without its directory"
			: nullptr;
	case probeService:
	case probeFile:
		return nullptr;
	}
	return nullptr;
}

// Where the scheme before a "://" begins, not before floor.
static const char *schemeStart(const char *mark, const char *floor)
{
	while (mark > floor && (isalnum(static_cast<unsigned char>(mark[-1])) || strchr("+-.", mark[-1])))
		mark--;
	return mark;
}

char *wordShownWithoutSecrets(const char *word)
{
	if (!strstr(word, "://"))
		return nullptr;
	// Each "://" begins a URL that runs to the next blank, or to the quote
	// that opened it, also one inside another ("?next=https://a/?token="):
	// the secrets of each, together, are hidden, each run of them as one
	// mark. Nothing else ends it: a '|', '<' or quote inside it would leave
	// the secrets after it shown.
	size_t length = strlen(word);
	// Which bytes are hidden, then room for one URL at a time.
	char *hidden = static_cast<char *>(calloc(2 * (length + 1), 1));
	// At most a mark for every other byte.
	size_t room = length + (length / 2 + 1) * (sizeof secretMark - 1) + 1;
	char *shown = static_cast<char *>(malloc(room));
	if (!hidden || !shown) {
		free(hidden);
		free(shown);
		return nullptr;
	}
	char *url = hidden + length + 1;
	bool any = false;
	for (const char *mark = strstr(word, "://"); mark; mark = strstr(mark + 3, "://")) {
		const char *begin = schemeStart(mark, word);
		char ends[] = " \t\r\n\0";
		if (begin > word && (begin[-1] == '\'' || begin[-1] == '"'))
			ends[4] = begin[-1];
		size_t span = static_cast<size_t>(mark + 3 - begin) + strcspn(mark + 3, ends);
		memcpy(url, begin, span);
		url[span] = '\0';
		eachSecret(url, [hidden, url, word, begin, &any](const Secret &secret) {
			size_t from = static_cast<size_t>(begin - word) + static_cast<size_t>(secret.at - url);
			memset(hidden + from, 1, secret.length);
			any = any || secret.length;
			return true;
		});
	}
	if (any) {
		Pieces out = {shown, room, 0, true};
		for (size_t i = 0; i < length;) {
			size_t run = i;
			while (run < length && hidden[run] == hidden[i])
				run++;
			if (hidden[i])
				put(&out, secretMark, sizeof secretMark - 1);
			else
				put(&out, word + i, run - i);
			i = run;
		}
	}
	free(hidden);
	if (any)
		return shown;
	free(shown);
	return nullptr;
}
