// watch, against the simulated platform, with a check whose behaviour a
// file sets: it passes, fails saying why, or hangs with a grandchild. No
// test is timed: each waits (boundedly) for the lines it expects, in order.
#include "support/completion.h"
#include "support/tool_under_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace {

// A TOML string of a path as this build names it.
static std::string tomlPath(const std::string &path)
{
	std::string quoted = "\"";
	for (char c : path)
		quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
	return quoted + "\"";
}

class Watch : public testing::Test {
protected:
	void SetUp() override
	{
		root = makeTempDir("watch");
		run = root + "/run";
		check = root + "/check";
		writeFile(check, "#!/bin/sh\n"
			"case $(cat \"$0.mode\" 2>/dev/null) in\n"
			"fail) echo 'database unreachable'; echo more; exit 3 ;;\n"
			"latin1) printf 'caf\\351\\n'; exit 3 ;;\n"
			"hang) echo hanging > \"$0.hanging\"; trap '' TERM;"
			" sh -c 'echo $$ > \"$0.grandchild\"; exec sleep 1000' \"$0\" & sleep 1000 ;;\n"
			"sleep) echo $$ > \"$0.pid\"; exec sleep 1000 ;;\n"
			"slow) echo started > \"$0.started\"; sleep 1 ;;\n"
			"hold) echo held > \"$0.held\"; while [ ! -e \"$0.go\" ]; do sleep 0.05; done ;;\n"
			// Replaced whole: a stop may end a check while it writes.
			"env) env > \"$0.env.new\" && mv \"$0.env.new\" \"$0.env\" ;;\n"
			"esac\n");
		ASSERT_EQ(chmod(check.c_str(), 0755), 0);
		// The same for the Windows build, run by its command interpreter.
		writeFile(check + ".cmd", "@echo off\r\n"
			"set mode=pass\r\n"
			"if exist \"%~dp0check.mode\" set /p mode=<\"%~dp0check.mode\"\r\n"
			"if \"%mode%\"==\"fail\" (\r\necho database unreachable\r\necho more\r\nexit /b 3\r\n)\r\n"
			"if \"%mode%\"==\"hang\" (\r\necho hanging>\"%~dp0check.hanging\"\r\n"
			"start /b cmd /c ping -n 1000 127.0.0.1 ^>nul\r\n"
			"ping -n 1000 127.0.0.1 >nul\r\n)\r\n"
			"exit /b 0\r\n");
	}
	void TearDown() override
	{
		removeTree(root);
		if (run.rfind(root, 0) != 0)
			removeTree(run);
	}

	// A file as this build names it.
	static std::string asPath(const std::string &path)
	{
		if (!windowsBuild())
			return path;
		std::string windows = "Z:" + path;
		std::replace(windows.begin(), windows.end(), '/', '\\');
		return windows;
	}

	// The check as the build under test runs it.
	std::vector<std::string> checkCommand() const
	{
		if (!windowsBuild())
			return {check};
		std::string path = "Z:" + check + ".cmd";
		for (char &c : path)
			c = c == '/' ? '\\' : c;
		return {"cmd", "/c", path};
	}

	RunSpec watching(std::vector<std::string> args, bool withCheck = false)
	{
		RunSpec setup;
		// A lock and a record of its own: watchers of other tests run beside it.
		setup.args = {"watch", "--runtime-dir", asPath(run), "--state-dir", asPath(root + "/kept")};
		setup.args.insert(setup.args.end(), args.begin(), args.end());
		if (withCheck)
			for (const std::string &word : checkCommand())
				setup.args.push_back(word);
		setup.env = {"CORVANE_SIM_STATE_DIR=" + root + "/state", "PULSEWARDEN_LOCK=" + asPath(root + "/monitoring.lock")};
		setup.err = Stream::intoStdout;  // it writes nothing else there
		setup.timeoutSeconds = 60;
		return setup;
	}

	RunSpec onThePlatform(std::vector<std::string> args)
	{
		RunSpec setup;
		setup.args = std::move(args);
		setup.env = {"CORVANE_SIM_STATE_DIR=" + root + "/state", "PULSEWARDEN_LOCK=" + asPath(root + "/monitoring.lock")};
		return setup;
	}
	RunResult tool(std::vector<std::string> args) { return runTool(onThePlatform(std::move(args))); }
	// The status file is written off the loop's thread, a moment after the
	// line that announces the change: the answer is awaited, not assumed.
	RunResult statusOnce(const std::vector<std::string> &args, const std::function<bool(const RunResult &)> &says)
	{
		RunResult r = tool(args);
		for (int i = 0; i < 6000 && !says(r); i++, usleep(10000))
			r = tool(args);
		return r;
	}
	RunResult statusOnce(const std::vector<std::string> &args, int status)
	{
		return statusOnce(args, [status](const RunResult &r) { return r.status == status; });
	}
	// corvane-sim of this build: the state is one file for both systems.
	RunResult sim(std::vector<std::string> args)
	{
		return runProgram(PULSEWARDEN_BUILT_SIM, onThePlatform(std::move(args)));
	}

	void setMode(const char *mode) { writeFile(check + ".mode", std::string(mode) + "\n"); }

	// Under Wine no signal reaches the watcher: there, a platform that
	// answers "not in a virtual machine" ends it.
	RunResult stop(Session *watch)
	{
		if (windowsBuild()) {
			// Wine's file locks and Linux's flock() do not see each other:
			// this build's library and corvane-sim may write the state at the
			// same moment, and the one that loses says so, or a heartbeat
			// saved at once over it takes the answer back. Tried again until
			// it stays: once it does, every heartbeat is refused unsaved.
			RunResult r;
			bool stays = false;
			for (int i = 0; i < 50 && !stays; i++) {
				r = sim({"answer", "markActive", "2"});
				usleep(300000);
				stays = r.status == 0 && sim({"status"}).out.find("answer markActive: 2") != std::string::npos;
			}
			EXPECT_TRUE(stays) << r.err;
		} else
			kill(watch->pid, SIGTERM);
		return finishTool(watch);
	}
	static std::string stopped(const std::string &orderly)
	{
		return windowsBuild() ? "watch: markActive: pulsewarden must be run in a Corvane Virtual Machine; stopping"
			: orderly;
	}

	// A line said, read wherever it is among the lines a slowed tool adds.
	bool waitFor(Session *watch, const std::string &text) { return watch->waitForText(asWritten(text)); }

	// Until a file has something in it, for as long as a slowed tool may
	// need; never a fixed time.
	static bool waitForFile(const std::string &path)
	{
		for (int i = 0; i < 6000; i++) {
			if (!readFile(path).empty())
				return true;
			usleep(10000);
		}
		return false;
	}

	static bool processEnds(const std::string &pid)
	{
		for (int i = 0; i < 6000; i++) {
			std::string stat = readFile("/proc/" + pid + "/stat");
			if (stat.empty() || stat.find(") Z ") != std::string::npos)
				return true;
			usleep(10000);
		}
		return false;
	}

	// The reset record as a state directory holds it: the text of the
	// newest of its two slots (each a line "pulsewarden reset record N,
	// slot S, L bytes, checksum C", then L bytes of text), or the one
	// file older versions kept.
	static std::string recordText(const std::string &dir)
	{
		std::string file = readFile(dir + "/resets.record");
		if (file.empty())
			return readFile(dir + "/resets.toml");
		const std::string mark = "pulsewarden reset record ";
		std::string newest;
		unsigned long long most = 0;
		for (size_t at = file.find(mark); at != std::string::npos; at = file.find(mark, at + 1)) {
			unsigned long long n = 0;
			size_t length = 0;
			size_t text = file.find('\n', at);
			if (sscanf(file.c_str() + at, "pulsewarden reset record %llu, slot %*u, %zu bytes", &n, &length) == 2
				&& text != std::string::npos && n > most) {
				most = n;
				newest = file.substr(text + 1, length);
			}
		}
		return newest;
	}
	// A number of the record's [armed] table (NaN where none stands).
	static double armed(const std::string &text, const std::string &key)
	{
		size_t table = text.find("\n[armed]\n");
		size_t end = text.find("\n[", table + 1);
		size_t at = table == std::string::npos ? table : text.find("\n" + key + " = ", table);
		return at < end ? strtod(text.c_str() + at + key.size() + 4, nullptr) : NAN;
	}
	// The platform resets a moment after it decides: by then the record
	// shows the watcher seen running past the window (2 s), less an
	// interval (200 ms), on the boot's own clock. Waited for.
	bool seenPastTheWindow()
	{
		for (int i = 0; i < 6000; i++, usleep(10000)) {
			std::string text = recordText(root + "/kept");
			if (armed(text, "seen_boot") - armed(text, "stopped_boot") >= 1.8 - 0.001)
				return true;
		}
		return false;
	}

	// The lines said so far, without their time.
	static std::vector<std::string> said(const std::string &out)
	{
		std::vector<std::string> lines;
		for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
			lines.push_back(out.substr(at + 20, end - at - 20 - (out[end - 1] == '\r')));
		return lines;
	}

	// What a slowed tool (valgrind, an emulator, a busy machine) may say
	// anywhere besides the story a case tells: a check outlasting a short
	// interval, a late wake, a slow library.
	static bool slowness(const std::string &line)
	{
		for (const char *mark : {"still running at its next start", "watch: woke ", "the platform's library has not answered",
			     "the platform's library answered after", "for a processor: its timeout counts only"})
			if (line.find(mark) != std::string::npos)
				return true;
		return false;
	}
	static std::vector<std::string> story(const std::string &out)
	{
		std::vector<std::string> lines = said(out);
		lines.erase(std::remove_if(lines.begin(), lines.end(), slowness), lines.end());
		return lines;
	}

	// The service manager's side of NOTIFY_SOCKET: what the watcher tells
	// it. As systemd does, it reads as messages come, so that the socket's
	// queue (ten datagrams) never fills and no message is dropped.
	struct ServiceManager {
		int fd = -1;
		std::string path;
		std::mutex lock;
		std::vector<std::string> heard;
		std::atomic<bool> done{false};
		std::thread reader;
		explicit ServiceManager(const std::string &where) : path(where)
		{
			struct sockaddr_un address = {};
			address.sun_family = AF_UNIX;
			memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
			fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
			bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
			reader = std::thread([this] {
				while (!done) {
					struct pollfd ready = {fd, POLLIN, 0};
					if (poll(&ready, 1, 20) > 0)
						hear();
				}
			});
		}
		~ServiceManager()
		{
			done = true;
			reader.join();
			close(fd);
		}
		void hear()
		{
			char message[1024];
			std::lock_guard<std::mutex> held(lock);
			for (ssize_t n; (n = recv(fd, message, sizeof message, 0)) > 0;)
				heard.emplace_back(message, static_cast<size_t>(n));
		}
		// What it was told since it was last asked.
		std::vector<std::string> told()
		{
			hear();
			std::lock_guard<std::mutex> held(lock);
			std::vector<std::string> messages;
			messages.swap(heard);
			return messages;
		}
	};

	std::string root, check;
	std::string run;  // its runtime directory: in root, unless a case puts it in memory
};

TEST_F(Watch, CommandLinesItCannotUseGetItsOwnUsage)
{
	struct {
		std::vector<std::string> args;
		std::string why;
	} rows[] = {
		{{"watch"}, "a probe or a check to run, or --pid, is needed"},
		{{"watch", "--pid", "1", "--tcp", "db:5432"}, "a probe and --pid exclude each other"},
		{{"watch", "--interval", "10", "--timeout", "20", "true"},
			"the interval (10 s) and the timeout (20 s) must add up to less than the window (30 s)"},
		{{"watch", "--interval", "1.5s", "true"}, "--interval: \"1.5s\" is not a duration"},
		{{"watch", "--pid", "1", "true"}, "a check and --pid exclude each other"},
		{{"watch", "--interval=0", "true"}, "--interval: \"0\" must be more than 0"},
		{{"watch", "--interval", "40s", "--pid", "1"},
			"the interval (40 s) must be less than the window (30 s), or the platform sees a gap"},
		// Each part is one series of the figures: never two alike.
		{{"watch", "--tcp", "db:5432", "--tcp=db:5432"}, "--tcp db:5432 is given twice"},
		// A service starts elsewhere than the operator stands.
		{{"watch", "--metrics-file", "pw.prom", "true"}, "--metrics-file: \"pw.prom\" is not a full path"},
		{{"watch", "--config", "watch.toml"}, "--config: \"watch.toml\" is not a full path"},
		// Asking the running watcher to read its files, nothing else.
		{{"watch", "--reload", "--http", "http://x/"}, "--reload takes no option but --config and --runtime-dir"},
		{{"watch", "--print", "--tcp", "db:5432"}, "--print goes with --check-config"},
		// Only a watcher that owns monitoring can hold it off.
		{{"watch", "--max-resets", "3/24h", "true"}, "--max-resets goes with --enable and a check"},
		{{"watch", "--enable", "--max-resets", "3", "true"}, "--max-resets: \"3\" is not N/D (such as 3/24h), or 0"},
		{{"watch", "--release", "--enable"}, "--release takes no option but --config, --state-dir and --runtime-dir"},
	};
	for (const auto &row : rows) {
		RunSpec setup;
		setup.args = row.args;
		RunResult r = runTool(setup);
		EXPECT_EQ(r.status, 100);
		EXPECT_EQ(r.err.rfind("watch: " + row.why, 0), 0u) << r.err;
		EXPECT_NE(r.err.find(asWritten("watch [OPTION...] --pid PID\n")), std::string::npos);
		EXPECT_EQ(r.out, "");
	}
	RunSpec help;
	help.args = {"watch", "--interval", "5s", "--help"};
	RunResult asked = runTool(help);
	EXPECT_EQ(asked.status, 0);
	EXPECT_EQ(asked.err, "");
	for (const char *option : {"--interval D", "--timeout D", "--window D", "--enable", "--fall N", "--rise N",
		     "--need-reset-after N", "--start-timeout D", "--pid PID", "--silent", "108", "--http URL",
		     "--tcp HOST:PORT", "--process NAME", "--service NAME", "--file PATH", "--max-age D", "--insecure",
		     "--runtime-dir DIR", "109"})
		EXPECT_NE(asked.out.find(option), std::string::npos) << option;
	// Its options belong to it alone.
	RunSpec other;
	other.args = {"--interval", "5", "enable"};
	RunResult r = runTool(other);
	EXPECT_EQ(r.status, 100);
	EXPECT_EQ(r.err, asWritten(usageLine(toolPath())));
}

// The options a help lists, a line each ("  --name ...").
std::set<std::string> optionsListed(const std::string &help)
{
	std::set<std::string> options;
	for (size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1))
		options.insert(help.substr(at + 3, help.find_first_of(" \r\n", at + 3) - at - 3));
	return options;
}

// Each command of the tool's own answers --help and --version on standard
// output with 0, and bash completes what each help lists.
TEST_F(Watch, EachCommandOfItsOwnAnswersHelpAndVersion)
{
	for (const char *command : {"watch", "status", "service"}) {
		SCOPED_TRACE(command);
		RunResult help = tool({command, "--help"});
		EXPECT_EQ(help.status, 0);
		EXPECT_EQ(help.err, "");
		EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
		EXPECT_EQ(optionsListed(help.out).count("--version"), 1u) << help.out;
		RunResult version = tool({command, "--version"});
		EXPECT_EQ(version.status, 0);
		EXPECT_EQ(version.err, "");
		EXPECT_EQ(version.out, asWritten("pulsewarden " PULSEWARDEN_VERSION "\n"));
	}
	EXPECT_EQ(optionsListed(tool({"status", "--help"}).out), completionList("status_options"));
	// Windows's service installs: its options are not bash's to complete.
	if (!windowsBuild()) {
		EXPECT_EQ(optionsListed(tool({"service", "--help"}).out), completionList("service_options"));
	}
	// A word they do not know is still refused, as before.
	RunResult unknown = tool({"status", "-h"});
	EXPECT_EQ(unknown.status, 100);
	EXPECT_EQ(unknown.out, "");
}

TEST_F(Watch, HeartbeatsWhileHealthyAndSaysWhyWhenNot)
{
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms",
		"--window", "2s", "--need-reset-after", "2"}, true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	EXPECT_EQ(tool({"getAppStatus"}).out, asWritten("green\n"));
	setMode("fail");
	ASSERT_TRUE(waitFor(&watch, "failed checks in a row\n"));
	EXPECT_EQ(tool({"getAppStatus"}).out, asWritten("red\n")) << "need-reset posted";
	setMode("pass");
	ASSERT_TRUE(waitFor(&watch, "heartbeats start again\n"));
	EXPECT_EQ(tool({"getAppStatus"}).out, asWritten("green\n")) << "appStateOk posted again";
	RunResult r = stop(&watch);
	EXPECT_EQ(r.status, byBuild(0, 2));
	EXPECT_EQ(story(r.out), (std::vector<std::string>{
		"watch: watching: " + checkCommand()[0]
			+ " every 200 ms, timeout 900 ms (window 2 s); monitoring switched on; starting",
		"watch: healthy: the check passed; heartbeats start",
		"watch: failing: exit status 3: \"database unreachable\"; heartbeats stop",
		"watch: posted appStateNeedReset after 2 failed checks in a row",
		"watch: healthy again: 1 passing check; heartbeats start again",
		stopped("watch: stopping: monitoring switched off"),
	}));
	if (!windowsBuild()) {
		EXPECT_EQ(tool({"isEnabled"}).out, "false\n");
	}
}

// A line is UTF-8 wherever it is read: what a check printed in another
// encoding is shown as the status shows it.
TEST_F(Watch, BytesACheckPrintsOutsideUtf8AreShownAsTheStatusShowsThem)
{
	if (windowsBuild())
		GTEST_SKIP() << "the check is a shell script";
	setMode("latin1");
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms"}, true)));
	EXPECT_TRUE(waitFor(&watch, "not healthy yet: exit status 3: \"caf?\"\n"));
	const std::string shown = "exit status 3: \"caf?\"";
	RunResult r = statusOnce({"status", "--runtime-dir", root + "/run"},
		[&](const RunResult &answer) { return answer.out.find(shown) != std::string::npos; });
	EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
	stop(&watch);
}

// pulsewarden status answers from the file the watcher keeps, whatever
// the watcher does: healthy, failing, wedged, gone.
TEST_F(Watch, StatusSaysHowTheWatcherStandsEvenWhenItIsWedged)
{
	// In memory where the system keeps one, as /run is: the status is then
	// written on the loop's own thread, and must age all the same.
	std::string inMemory = "/dev/shm/pulsewarden-run-XXXXXX";
	if (!windowsBuild() && mkdtemp(inMemory.data()))
		run = inMemory;
	std::vector<std::string> ask = {"status", "--runtime-dir", asPath(run)};
	RunResult r = tool(ask);
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.out, asWritten("no watcher runs in " + asPath(run) + "\n"));
	// What a watcher killed as it wrote its status left behind.
	if (!windowsBuild()) {
		ASSERT_TRUE(mkdir(run.c_str(), 0755) == 0 || run == inMemory);
		writeFile(run + "/status.tmp", "version = 1\npid = ");
	}
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "300ms", "--timeout", "1s", "--window", "3s",
		"--fall", "2", "--need-reset-after", "3"}, true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	r = statusOnce(ask, 0);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out.rfind(asWritten("healthy\n"), 0), 0u) << r.out;
	EXPECT_NE(r.out.find(": pass at "), std::string::npos) << r.out;
	std::vector<std::string> json = ask;
	json.push_back("--json");
	r = tool(json);
	EXPECT_EQ(r.status, 0);
	for (const char *key : {"{\"version\":1,", "\"state\":\"healthy\"", "\"alive\":true", "\"fall\":2,",
		     "\"results\":[{\"time\":", "\"result\":\"pass\""})
		EXPECT_NE(r.out.find(key), std::string::npos) << key << " in " << r.out;
	setMode("fail");
	ASSERT_TRUE(waitFor(&watch, "heartbeats stop\n"));
	r = statusOnce(ask, 1);
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_EQ(r.out.rfind("failing: ", 0), 0u) << r.out;
	EXPECT_NE(r.out.find("exit status 3: \"database unreachable\""), std::string::npos) << r.out;
	if (!windowsBuild()) {
		// Stopped, it writes nothing: three intervals on, the answer says so.
		kill(watch.pid, SIGSTOP);
		r = statusOnce(ask, 3);
		kill(watch.pid, SIGCONT);
		EXPECT_EQ(r.status, 3);
		EXPECT_NE(r.out.find("is alive, but its status was last written "), std::string::npos) << r.out;
	}
	setMode("pass");  // under Wine, a heartbeat refused stops it
	stop(&watch);
	// Its last status says how it stopped, and that the stop switched
	// monitoring off: not "monitoring on" as it was.
	r = tool(ask);
	EXPECT_EQ(r.status, 3);
	EXPECT_NE(r.out.find(" stopped (its status was last written "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(asWritten(windowsBuild() ? "\nstopped: markActive: " : "\nstopped, monitoring switched off\n")),
		std::string::npos) << r.out;
	EXPECT_NE(r.out.find(", stopped since "), std::string::npos) << r.out;
	if (!windowsBuild()) {
		EXPECT_NE(r.out.find("; monitoring off;"), std::string::npos) << r.out;
	}
}

// An ordinary user asks after the machine's watcher, whose locks (0600
// under the unit's UMask=) are not theirs to open: whether it runs is told
// by the process its status names, never "ended" for a lock that cannot be
// opened; and without --runtime-dir the machine's directory is found.
TEST_F(Watch, StatusTellsAnOrdinaryUserWhetherTheMachinesWatcherRuns)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "Linux users and modes, the tool run natively";
	if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
		GTEST_SKIP() << "needs root to run the tool as another user";
	ASSERT_EQ(chmod(root.c_str(), 0755), 0);
	// The build may sit where others cannot go: nobody gets copies, laid
	// out as the build lays them out.
	std::string bin = root + "/bin";
	std::string built = toolPath().substr(0, toolPath().rfind('/'));
	for (const char *dir : {"/bin", "/lib", "/lib/pulsewarden"})
		ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
	for (const auto &[from, to] : {std::pair<std::string, std::string>{toolPath(), "/bin/pulsewarden"},
		     {PULSEWARDEN_BUILT_LIBRARY, "/bin/libcorvane-pulsewarden.so.1"},
		     {built + "/../lib/pulsewarden/pulsewarden-watch.so", "/lib/pulsewarden/pulsewarden-watch.so"}}) {
		writeFile(root + to, readFile(from));
		ASSERT_EQ(chmod((root + to).c_str(), 0755), 0);
	}
	// The machine's lock in the watcher's runtime directory, as root's is.
	std::string run = root + "/run";
	std::string lock = "PULSEWARDEN_LOCK=" + run + "/monitoring.lock";
	auto asNobody = [&](std::vector<std::string> args) {
		RunSpec setup;
		setup.args = {"--reuid=65534", "--regid=65534", "--clear-groups", bin + "/pulsewarden"};
		setup.args.insert(setup.args.end(), args.begin(), args.end());
		setup.env = {"LD_LIBRARY_PATH=" + bin, "XDG_RUNTIME_DIR=" + root + "/nobody", lock};
		return runProgram("/usr/bin/setpriv", setup);
	};
	auto start = [&](Session *watch) {
		RunSpec setup = watching({"--enable", "--interval", "300ms"}, true);
		setup.env.back() = lock;
		ASSERT_TRUE(startTool(watch, setup));
		ASSERT_TRUE(waitFor(watch, "heartbeats start\n"));
		// As the unit's UMask=0077 leaves them.
		ASSERT_EQ(chmod((run + "/watch.lock").c_str(), 0600), 0);
		ASSERT_EQ(chmod((run + "/monitoring.lock").c_str(), 0600), 0);
	};
	Session watch;
	start(&watch);
	if (asNobody({"status", "--runtime-dir", run}).status == 126)
		GTEST_SKIP() << "the temporary directory is out of reach of other users";
	// The status is written off the watcher's thread: it may follow the line.
	RunResult r;
	for (int i = 0; i < 6000 && (r = asNobody({"status", "--runtime-dir", run})).status == 1; i++)
		usleep(10000);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(r.out.rfind("healthy\n", 0), 0u) << r.out;
	r = asNobody({"status", "--runtime-dir", run, "--json"});
	EXPECT_NE(r.out.find(",\"pid\":" + std::to_string(watch.pid) + ",\"alive\":true,"), std::string::npos) << r.out;
	// Nothing runs in the user's own directory: the machine's is read, and named.
	r = asNobody({"status"});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(r.out.rfind("the machine's watcher, in " + run + ":\nhealthy\n", 0), 0u) << r.out;
	EXPECT_NE(asNobody({"status", "--json"}).out.find("\"runtime_dir\":\"" + run + "\""), std::string::npos);
	// Stopped in order: the machine's last status says so, and that
	// monitoring was switched off.
	EXPECT_EQ(stop(&watch).status, 0);
	r = asNobody({"status"});
	EXPECT_EQ(r.status, 3) << r.out;
	EXPECT_NE(r.out.find("no watcher runs in " + run + ": process " + std::to_string(watch.pid) + " stopped"),
		std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\nstopped, monitoring switched off\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("; monitoring off;"), std::string::npos) << r.out;
	// Killed, its status still says how it ran: ended all the same, also
	// while it waits to be reaped.
	Session killed;
	start(&killed);
	kill(killed.pid, SIGKILL);
	ASSERT_TRUE(processEnds(std::to_string(killed.pid)));
	r = asNobody({"status", "--runtime-dir", run, "--json"});
	EXPECT_EQ(r.status, 3) << r.out;
	EXPECT_NE(r.out.find("has ended (its status was last written "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(",\"alive\":false,"), std::string::npos) << r.out;
	finishTool(&killed);
}

TEST_F(Watch, AHungCheckEndsWithAllItStartedAndOverrunsAreSaidOnce)
{
	if (emulatedBuild())
		GTEST_SKIP() << "qemu-user refuses PR_SET_CHILD_SUBREAPER: what the check leaves is not the watcher's to reap";
	setMode("hang");
	ASSERT_EQ(tool({"enable"}).status, 0);
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--interval", "100ms", "--timeout", "300ms"}, true)));
	ASSERT_TRUE(waitFor(&watch, "until it ends\n"));
	// A slow start (Wine, a busy machine) may overrun before the check has
	// even read its mode: it must be hanging before it is told to pass. A
	// hung check ended before its grandchild wrote its pid leaves nothing
	// to look at: the next one writes it.
	ASSERT_TRUE(waitForFile(check + ".hanging"));
	if (!windowsBuild()) {
		ASSERT_TRUE(waitForFile(check + ".grandchild"));
	}
	setMode("pass");
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	if (!windowsBuild()) {
		// Killed with its group, even ignoring SIGTERM: gone, or a zombie
		// waiting for whoever adopted it.
		std::string grandchild = readFile(check + ".grandchild");
		EXPECT_TRUE(processEnds(grandchild.substr(0, grandchild.find('\n')))) << "the grandchild outlived the check";
	}
	RunResult r = stop(&watch);
	// Said once while the check hung; a slowed passing check (Wine, a busy
	// machine) may overrun 100 ms afterwards, which is no fault.
	std::vector<std::string> lines = said(r.out);
	lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string &line) {
		return slowness(line) && line.find("still running at its next start") == std::string::npos;
	}), lines.end());
	auto healthy = std::find(lines.begin(), lines.end(), "watch: healthy: the check passed; heartbeats start");
	lines.erase(std::remove_if(healthy, lines.end(), [](const std::string &line) {
		return line.find("still running at its next start") != std::string::npos;
	}), lines.end());
	EXPECT_EQ(lines, (std::vector<std::string>{
		"watch: watching: " + checkCommand()[0] + " every 100 ms, timeout 300 ms (window 30 s); starting",
		"watch: the check is still running at its next start: starts are skipped until it ends",
		"watch: not healthy yet: timed out after 300 ms",
		"watch: healthy: the check passed; heartbeats start",
		stopped("watch: stopping: heartbeats stop; the platform will see them stop (see --enable)"),
	}));
}

// A check that leaves a process of its own session behind (setsid): the
// watcher, its subreaper, ends it with the check; none piles up.
TEST_F(Watch, WhatACheckLeavesBehindOutsideItsGroupEndsWithIt)
{
	if (windowsBuild())
		GTEST_SKIP() << "sessions and subreapers are Linux's";
	if (emulatedBuild())
		GTEST_SKIP() << "qemu-user refuses PR_SET_CHILD_SUBREAPER: what the check leaves is not the watcher's to reap";
	std::string marker = "pwleft" + std::to_string(getpid());
	ASSERT_EQ(symlink("/bin/sleep", (root + "/" + marker).c_str()), 0);
	Session watch;
	// It ends once the process it left is in a session of its own.
	std::string flag = root + "/detached.$$";
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "100ms", "--", "/bin/sh", "-c",
		"setsid sh -c ': > \"$0\"; exec " + root + "/" + marker + " 300' " + flag + " </dev/null >/dev/null 2>&1 & "
		"while [ ! -e " + flag + " ]; do sleep 0.01; done; exit 0"})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	auto left = [&] {
		int count = 0;
		DIR *proc = opendir("/proc");
		while (struct dirent *entry = proc ? readdir(proc) : nullptr) {
			std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
			count += stat.find("(" + marker + ") ") != std::string::npos && stat.find(") Z ") == std::string::npos;
		}
		if (proc)
			closedir(proc);
		return count;
	};
	// Ten checks on, at most the one of the check under way is there.
	auto passes = [&] {
		std::string json = tool({"status", "--runtime-dir", root + "/run", "--json"}).out;
		int count = 0;
		for (size_t at = 0; (at = json.find("\"result\":\"pass\"", at)) != std::string::npos; at++)
			count++;
		return count;
	};
	for (int i = 0; i < 600 && passes() < 10; i++)
		usleep(10000);
	ASSERT_GE(passes(), 10);
	EXPECT_LE(left(), 1);
	stop(&watch);
	EXPECT_EQ(left(), 0);
}

// The check gets standard input, output and error and nothing else of
// the watcher's, also where close_range() is refused and descriptors are
// left open by whoever started the watcher.
TEST_F(Watch, ACheckInheritsNoDescriptorOfTheWatchersWhereCloseRangeIsRefused)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "a system call filter is Linux's, and the emulator's own";
	Session watch;
	RunSpec setup = watching({"--enable", "--interval", "100ms", "--", "/bin/sh", "-c",
		"set -- /proc/self/fd/*; [ $# -le 4 ] || { echo \"open: $*\"; exit 1; }"});
	setup.args.insert(setup.args.begin(), toolPath());
	ASSERT_TRUE(startTool(&watch, setup, REFUSE_CLOSE_RANGE));
	// "healthy" or "not healthy yet", whichever the first check says.
	ASSERT_TRUE(waitFor(&watch, "healthy"));
	RunResult r = stop(&watch);
	ASSERT_GE(story(r.out).size(), 2u) << r.out;
	EXPECT_EQ(story(r.out)[1], "watch: healthy: the check passed; heartbeats start") << r.out;
}

TEST_F(Watch, EndsWithADistinctStatusForEachCause)
{
	std::string missing = windowsBuild() ? "missing.exe" : root + "/missing";
	RunResult r = runTool(watching({missing}));
	EXPECT_EQ(r.status, 105);
	EXPECT_EQ(said(r.out), std::vector<std::string>{"watch: cannot start the check: " + missing + ": not found"});

	r = runTool(watching({""}));
	EXPECT_EQ(r.status, 105);
	EXPECT_EQ(said(r.out), std::vector<std::string>{"watch: cannot start the check: an empty name"});
	if (!windowsBuild()) {
		// The script is there, its interpreter is not: it could never start.
		std::string script = root + "/no-interpreter";
		writeFile(script, "#!/nonexistent/sh\nexit 0\n");
		ASSERT_EQ(chmod(script.c_str(), 0755), 0);
		r = runTool(watching({script}));
		EXPECT_EQ(r.status, 105);
		EXPECT_EQ(said(r.out), std::vector<std::string>{
			"watch: cannot start the check: " + script + ": its interpreter /nonexistent/sh: not found"});
	}

	setMode("fail");
	ASSERT_EQ(tool({"enable"}).status, 0);
	EXPECT_EQ(runTool(watching({"--interval", "100ms", "--timeout", "700ms", "--start-timeout", "300ms"}, true)).status,
		106);
	ASSERT_EQ(tool({"disable"}).status, 0);

	EXPECT_EQ(runTool(watching({"--pid", "2147483646"})).status, 107);

	// A metrics file that could never be written: refused before anything
	// starts. (One whose directory is not made yet is tried each tick.)
	writeFile(root + "/a-file", "");
	std::string under = asPath(root + "/a-file/pulsewarden.prom");
	r = runTool(watching({"--metrics-file", under}, true));
	EXPECT_EQ(r.status, 105);
	EXPECT_EQ(said(r.out), std::vector<std::string>{
		"watch: cannot write the metrics file " + under + ": not a directory"});
	if (!windowsBuild()) {
		// Replaced, then removed at the stop, a link there would be gone.
		std::string link = root + "/pulsewarden.prom";
		ASSERT_EQ(symlink((root + "/elsewhere.prom").c_str(), link.c_str()), 0);
		r = runTool(watching({"--metrics-file", link}, true));
		EXPECT_EQ(r.status, 105);
		EXPECT_EQ(said(r.out), std::vector<std::string>{"watch: cannot write the metrics file " + link
			+ ": a symbolic link is there (give the file's own path)"});
	}

	// -s hides healthy progress, never an error.
	setMode("pass");
	ASSERT_EQ(sim({"answer", "markActive", "2"}).status, 0);
	r = runTool(watching({"-s", "--enable"}, true));
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(said(r.out), std::vector<std::string>{
		"watch: markActive: pulsewarden must be run in a Corvane Virtual Machine; stopping"});
}

// A check runs with the watcher's powers, or its user's: one that others
// may change, or that its user cannot run, is refused before anything
// starts; run as its user, it has that user's identity and nothing else.
TEST_F(Watch, AChecksUserAndWhoMayChangeItAreJudgedBeforeItRuns)
{
	if (windowsBuild()) {
		// Wine gives Everyone what the file's mode gives others.
		std::string config = root + "/watch.toml";
		std::string dropIns = root + "/watch.d";
		writeFile(config, "[check]\ncommand = [\"cmd\", \"/c\", '" + asPath(check + ".cmd") + "']\n");
		ASSERT_EQ(mkdir(dropIns.c_str(), 0755), 0);
		auto why = [](const std::string &path, const char *doing, const char *inherited = "") {
			return asPath(path) + " may be " + doing + " by Everyone, not only by SYSTEM and Administrators: icacls \""
				+ asPath(path) + "\" /inheritance:r /remove:g \"Everyone\" /grant:r SYSTEM:" + inherited
				+ "F Administrators:" + inherited + "F\r";
		};
		struct {
			std::string path;
			mode_t open, closed;
			std::string err;
		} rows[] = {
			{config, 0666, 0644, why(config, "changed")},
			{dropIns, 0777, 0755, why(dropIns, "written in", "(OI)(CI)")},
			{root, 0777, 0700, why(root, "changed", "(OI)(CI)")},
			{check + ".cmd", 0666, 0644, "cannot start the check: " + why(check + ".cmd", "changed")},
		};
		for (const auto &row : rows) {
			ASSERT_EQ(chmod(row.path.c_str(), row.open), 0);
			RunResult r = tool({"watch", "--check-config", "--config", asPath(config)});
			EXPECT_EQ(r.status, 105) << row.path;
			EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
			ASSERT_EQ(chmod(row.path.c_str(), row.closed), 0);
		}
		EXPECT_EQ(tool({"watch", "--check-config", "--config", asPath(config)}).status, 0);
		return;
	}
	bool root = geteuid() == 0;
	std::string dir = this->root + "/checks";
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
	ASSERT_EQ(chmod(this->root.c_str(), 0755), 0);
	std::string program = dir + "/check";
	writeFile(program, "#!/bin/sh\necho \"$(id -un) HOME=$HOME PATH=$PATH FOO=$FOO\"\nexit 3\n");
	std::string headers = this->root + "/token.headers";
	writeFile(headers, "Authorization: Bearer s3cret\n");
	struct {
		mode_t checkMode, dirMode, headersMode;
		uid_t owner;
		std::vector<std::string> options;
		std::string why;
	} rows[] = {
		{0757, 0755, 0600, 0, {}, "cannot start the check: " + program
			+ " may be written by others than its owner (mode 757): chmod go-w it"},
		{0755, 0777, 0600, 0, {}, "cannot start the check: " + dir
			+ " may be written in by others than its owner (mode 777): chmod go-w it"},
		{0755, 0755, 0602, 0, {"--http", "http://127.0.0.1:1/"}, "cannot use --http http://127.0.0.1:1/: " + headers
			+ " may be written by others than its owner (mode 602): chmod go-w it"},
		{0755, 0755, 0600, 4321, {}, "cannot start the check: " + program + " is owned by uid 4321, who may change it: "
			"chown root it"},
		{0700, 0755, 0600, 0, {"--check-user", "nobody"}, "cannot start the check: " + program
			+ ": Permission denied (as check_user nobody)"},
		{0755, 0755, 0600, 0, {"--check-user", "no-such-user-pw"},
			"cannot start the check: check_user no-such-user-pw: no such user"},
	};
	for (const auto &row : rows) {
		if (!root && (row.owner || !row.options.empty()))
			continue;
		// An emulated machine's libcurl is not here: its probe is refused first.
		if (emulatedBuild() && !row.options.empty() && row.options[0] == "--http")
			continue;
		ASSERT_EQ(chmod(program.c_str(), row.checkMode), 0);
		ASSERT_EQ(chmod(dir.c_str(), row.dirMode), 0);
		ASSERT_EQ(chmod(headers.c_str(), row.headersMode), 0);
		ASSERT_EQ(lchown(program.c_str(), row.owner ? row.owner : geteuid(), static_cast<gid_t>(-1)), 0);
		writeFile(this->root + "/watch.toml", "[[http]]\nurl = \"http://127.0.0.1:1/\"\nheaders_file = \"" + headers + "\"\n");
		std::vector<std::string> args = {"watch", "--check-config"};
		if (row.options.size() == 2 && row.options[0] == "--http")
			args.insert(args.end(), {"--config", this->root + "/watch.toml"});
		else
			args.insert(args.end(), row.options.begin(), row.options.end());
		args.insert(args.end(), {"--", program});
		RunResult r = tool(args);
		EXPECT_EQ(r.status, 105) << row.why;
		EXPECT_EQ(r.err, row.why + "\n");
	}
	// A link to a sound program, in a directory anyone may write in: the
	// link itself could be pointed elsewhere.
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	ASSERT_EQ(lchown(program.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
	std::string open = this->root + "/open";
	ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
	ASSERT_EQ(chmod(open.c_str(), 0777), 0);
	ASSERT_EQ(symlink(program.c_str(), (open + "/check").c_str()), 0);
	// A script an interpreter runs is judged as the program it is.
	RunResult interpreted = tool({"watch", "--check-config", "--", "/bin/sh", open + "/check"});
	EXPECT_EQ(interpreted.status, 105);
	EXPECT_EQ(interpreted.err, "cannot start the check: " + open + " may be written in by others than its owner (mode "
		"777): chmod go-w it\n");
	EXPECT_EQ(tool({"watch", "--check-config", "--", "/bin/sh", "-c", open + "/check"}).status, 0);
	RunResult linked = tool({"watch", "--check-config", "--", open + "/check"});
	EXPECT_EQ(linked.status, 105);
	EXPECT_EQ(linked.err, "cannot start the check: " + open + " may be written in by others than its owner (mode 777): "
		"chmod go-w it\n");
	// What names the program is judged as the program is: each file read,
	// each directory and link on the way; a FIFO is refused, not waited on.
	std::string config = this->root + "/watch.toml";
	std::string dropIns = this->root + "/watch.d";
	writeFile(config, "[check]\ncommand = [\"" + program + "\"]\n");
	ASSERT_EQ(mkdir(dropIns.c_str(), 0755), 0);
	ASSERT_EQ(mkfifo((dropIns + "/50-fifo.toml").c_str(), 0644), 0);
	auto refusal = [&] { return tool({"watch", "--check-config", "--config", config}); };
	RunResult fifo = refusal();
	EXPECT_EQ(fifo.status, 105);
	EXPECT_EQ(fifo.err, dropIns + "/50-fifo.toml is a FIFO, not a regular file\n");
	ASSERT_EQ(unlink((dropIns + "/50-fifo.toml").c_str()), 0);
	writeFile(dropIns + "/50-more.toml", "fall = 2\n");
	ASSERT_EQ(chmod((dropIns + "/50-more.toml").c_str(), 0666), 0);
	EXPECT_EQ(refusal().err, dropIns + "/50-more.toml may be written by others than its owner (mode 666): chmod go-w "
		"it\n");
	ASSERT_EQ(chmod((dropIns + "/50-more.toml").c_str(), 0644), 0);
	ASSERT_EQ(chmod(dropIns.c_str(), 0777), 0);
	EXPECT_EQ(refusal().err, dropIns + " may be written in by others than its owner (mode 777): chmod go-w it\n");
	ASSERT_EQ(chmod(dropIns.c_str(), 01777), 0);
	EXPECT_EQ(refusal().err, dropIns + " may be written in by others than its owner (mode 1777): chmod go-w it\n");
	ASSERT_EQ(chmod(dropIns.c_str(), 0755), 0);
	// Writable by a user named in its access list: the mode shows only the
	// list's mask (0664).
	struct {
		uint16_t tag, perm;
		uint32_t id;
	} acl[] = {{0x01, 6, 0xffffffff}, {0x02, 6, 65534}, {0x04, 4, 0xffffffff}, {0x10, 6, 0xffffffff}, {0x20, 4, 0xffffffff}};
	std::string withAcl = std::string("\x02\0\0\0", 4) + std::string(reinterpret_cast<const char *>(acl), sizeof acl);
	std::string listed = dropIns + "/50-more.toml";
	if (setxattr(listed.c_str(), "system.posix_acl_access", withAcl.data(), withAcl.size(), 0) == 0) {
		EXPECT_EQ(refusal().err, listed + " has an access list that may let others write it (mode 664 with an ACL): "
			"setfacl -b it\n");
		ASSERT_EQ(removexattr(listed.c_str(), "system.posix_acl_access"), 0);
		ASSERT_EQ(chmod(listed.c_str(), 0644), 0);
	}
	EXPECT_EQ(refusal().status, 0);
	if (!root)
		return;
	// A link its owner may point elsewhere, though the sticky directory
	// keeps others from replacing it.
	std::string sticky = this->root + "/sticky";
	ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
	ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
	ASSERT_EQ(symlink(program.c_str(), (sticky + "/check").c_str()), 0);
	ASSERT_EQ(lchown((sticky + "/check").c_str(), 4321, 4321), 0);
	RunResult owned = tool({"watch", "--check-config", "--", sticky + "/check"});
	EXPECT_EQ(owned.status, 105);
	EXPECT_EQ(owned.err, "cannot start the check: " + sticky + "/check is a link owned by uid 4321, who may point it "
		"elsewhere: chown -h root it\n");
	ASSERT_EQ(lchown((dropIns + "/50-more.toml").c_str(), 4321, 4321), 0);
	EXPECT_EQ(refusal().err, dropIns + "/50-more.toml is owned by uid 4321, who may change it: chown root it\n");
	RunSpec setup = watching({"--enable", "--check-user", "nobody", "--interval", "200ms", "--", program});
	setup.env.push_back("FOO=the watcher's");
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(waitFor(&watch, "watch: not healthy yet: exit status 3: \"nobody HOME=/nonexistent "
		"PATH=/usr/local/bin:/usr/bin:/bin FOO=\"\n"));
	kill(watch.pid, SIGTERM);
	EXPECT_EQ(finishTool(&watch).status, 0);
}

TEST_F(Watch, SpeaksTheServiceManagersNotifyProtocol)
{
	if (windowsBuild())
		GTEST_SKIP() << "a Linux service manager's protocol";
	ServiceManager manager(root + "/notify");
	ASSERT_EQ(tool({"enable"}).status, 0);
	setMode("env");
	RunSpec setup = watching({"--interval", "100ms", "--timeout", "80ms"}, true);
	setup.env.push_back("NOTIFY_SOCKET=" + manager.path);
	setup.env.push_back("WATCHDOG_USEC=1000000");
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	EXPECT_EQ(stop(&watch).status, 0);
	// The check does not speak to the service manager in the watcher's name.
	std::string env = readFile(check + ".env");
	EXPECT_NE(env.find("CORVANE_SIM_STATE_DIR="), std::string::npos);
	EXPECT_EQ(env.find("NOTIFY_SOCKET="), std::string::npos);
	EXPECT_EQ(env.find("WATCHDOG_USEC="), std::string::npos);
	std::vector<std::string> told = manager.told();
	ASSERT_GE(told.size(), 5u);
	EXPECT_EQ(told[0].rfind("STATUS=watching: ", 0), 0u) << told[0];
	EXPECT_EQ(told[1], "READY=1");
	EXPECT_EQ(told[2], "WATCHDOG=1") << "at once, then every half period";
	// After each line, the state in one line, as systemctl status shows it.
	EXPECT_NE(std::find(told.begin(), told.end(), "STATUS=healthy"), told.end());
	EXPECT_EQ(told[told.size() - 2], "STOPPING=1");
	EXPECT_EQ(told.back(), "STATUS=stopping: heartbeats stop; the platform will see them stop (see --enable)");
}

TEST_F(Watch, StoppedWhileItsCheckEndsItDoesNotCallThatATimeout)
{
	if (windowsBuild())
		GTEST_SKIP() << "SIGSTOP";
	setMode("slow");
	ASSERT_EQ(tool({"enable"}).status, 0);
	Session watch;
	// The next start comes long after the stop, whatever a slowed tool
	// makes of the times.
	ASSERT_TRUE(startTool(&watch, watching({"--interval", "20s", "--timeout", "5s"}, true)));
	ASSERT_TRUE(waitForFile(check + ".started"));
	// Stopped past the check's timeout; the check ends meanwhile. (The
	// timeout leaves a busy machine, whose disk may stall the check's
	// start, seconds to see it start and stop the watcher: it is the stop
	// that must outlast it.)
	kill(watch.pid, SIGSTOP);
	sleep(6);
	kill(watch.pid, SIGCONT);
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	RunResult r = stop(&watch);
	std::vector<std::string> lines = story(r.out);
	ASSERT_EQ(lines.size(), 3u) << r.out;
	EXPECT_EQ(lines[1], "watch: healthy: the check passed; heartbeats start");
}

TEST_F(Watch, AskedTwiceToStopItEndsTheCheckAtOnceAndStillSwitchesMonitoringOff)
{
	if (windowsBuild())
		GTEST_SKIP() << "SIGINT";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "20s", "--window", "30s"},
		true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	// A check that ignores SIGTERM, as Ctrl-C is pressed twice.
	setMode("hang");
	ASSERT_TRUE(waitForFile(check + ".hanging"));
	kill(watch.pid, SIGINT);
	kill(watch.pid, SIGINT);
	RunResult r = finishTool(&watch);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(story(r.out).back(), "watch: stopping: monitoring switched off");
	EXPECT_EQ(tool({"isEnabled"}).out, "false\n") << "left on, the platform would reset the machine";
}

TEST_F(Watch, OneWatcherAMachineASecondIsRefusedNamingTheFirst)
{
	Session first;
	ASSERT_TRUE(startTool(&first, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s"},
		true)));
	ASSERT_TRUE(waitFor(&first, "heartbeats start\n"));
	RunResult second = runTool(watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s"},
		true));
	EXPECT_EQ(second.status, 109);
	std::vector<std::string> lines = said(second.out);
	ASSERT_EQ(lines.size(), 1u) << second.out;
	EXPECT_EQ(lines[0].rfind("watch: another watcher runs: process ", 0), 0u) << lines[0];
	EXPECT_NE(lines[0].find(asPath(root + "/run/watch.lock") + "; one watcher a machine"), std::string::npos)
		<< lines[0];
	// Nor does one from a runtime directory of its own, even one that
	// leaves monitoring alone: its heartbeats would hide the first's.
	RunSpec elsewhere = watching({"--interval", "200ms", "--timeout", "900ms", "--window", "2s"}, true);
	elsewhere.args[2] = asPath(root + "/elsewhere");
	second = runTool(elsewhere);
	EXPECT_EQ(second.status, 109);
	lines = said(second.out);
	ASSERT_EQ(lines.size(), 1u) << second.out;
	EXPECT_EQ(lines[0].rfind("watch: another watcher runs: process ", 0), 0u) << lines[0];
	EXPECT_NE(lines[0].find(asPath(root + "/monitoring.lock") + "; one watcher a machine"), std::string::npos)
		<< lines[0];
	// The one refused switched nothing off under the first.
	EXPECT_EQ(tool({"getAppStatus"}).out, asWritten("green\n"));
	EXPECT_EQ(stop(&first).status, byBuild(0, 2));
	if (windowsBuild())
		return;
	// A lock taken whose holder has not written its id yet names no process.
	int held = open((root + "/monitoring.lock").c_str(), O_RDWR | O_TRUNC);
	ASSERT_GE(held, 0);
	ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
	second = runTool(elsewhere);
	close(held);
	EXPECT_EQ(second.status, 109);
	EXPECT_EQ(said(second.out), std::vector<std::string>{"watch: another watcher runs: " + root + "/monitoring.lock is "
		"held, its process id not written yet; one watcher a machine, so that neither sends heartbeats beside the other "
		"nor switches monitoring off under it"});
	// A look at the lock, held shared for an instant by status or --reload,
	// never turns a watcher that starts at that moment away.
	int looking = open((root + "/monitoring.lock").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(looking, 0);
	ASSERT_EQ(flock(looking, LOCK_SH | LOCK_NB), 0);
	Session third;
	ASSERT_TRUE(startTool(&third, elsewhere));
	// Opened to be taken (read and write), not only looked at: the lock is
	// tried at once after.
	auto opened = [&third, this] {
		std::string fds = "/proc/" + std::to_string(third.pid) + "/fd";
		DIR *dir = opendir(fds.c_str());
		bool found = false;
		for (dirent *e; dir && !found && (e = readdir(dir));) {
			char to[4096];
			ssize_t n = readlink((fds + "/" + e->d_name).c_str(), to, sizeof to - 1);
			std::string info = readFile("/proc/" + std::to_string(third.pid) + "/fdinfo/" + e->d_name);
			size_t flags = info.find("flags:");
			found = n > 0 && std::string(to, static_cast<size_t>(n)) == root + "/monitoring.lock"
				&& flags != std::string::npos && (strtoul(info.c_str() + flags + 6, nullptr, 8) & O_ACCMODE) == O_RDWR;
		}
		if (dir)
			closedir(dir);
		return found;
	};
	for (int i = 0; i < 6000 && !opened(); i++)
		usleep(10000);
	close(looking);
	EXPECT_TRUE(waitFor(&third, "); starting\n")) << third.result.out;
	EXPECT_EQ(stop(&third).status, byBuild(0, 2));
	// A directory another could have put a lock in is not trusted, and
	// starting again would not help.
	std::string open = root + "/open";
	ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
	ASSERT_EQ(chmod(open.c_str(), 0777), 0);
	RunSpec setup = watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s"}, true);
	setup.args[2] = open;
	RunResult r = runTool(setup);
	EXPECT_EQ(r.status, 110);
	EXPECT_EQ(said(r.out), std::vector<std::string>{"watch: " + open + " may be written by others"});
}

TEST_F(Watch, ACallIntoTheLibraryThatHangsHoldsUpNeitherTheStopNorTheWatchdog)
{
	if (windowsBuild())
		GTEST_SKIP() << "the simulated platform's lock as Linux takes it, and SIGTERM";
	ServiceManager manager(root + "/notify");
	RunSpec setup = watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s"}, true);
	setup.env.push_back("NOTIFY_SOCKET=" + manager.path);
	setup.env.push_back("WATCHDOG_USEC=1000000");
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	// The platform's library blocks on the lock that every change takes.
	int lock = open((root + "/state/lock").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(lock, 0);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	manager.told();
	ASSERT_TRUE(waitFor(&watch, "the platform's library has not answered for "));
	std::vector<std::string> told = manager.told();
	EXPECT_GE(std::count(told.begin(), told.end(), "WATCHDOG=1"), 2) << "the watchdog stopped with the library";
	kill(watch.pid, SIGTERM);
	bool stopping = false;
	for (int i = 0; i < 6000 && !stopping; i++, usleep(10000)) {
		told = manager.told();
		stopping = std::find(told.begin(), told.end(), "STOPPING=1") != told.end();
	}
	EXPECT_TRUE(stopping) << "the stop waited for the library";
	flock(lock, LOCK_UN);
	close(lock);
	RunResult r = finishTool(&watch);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(said(r.out).back(), "watch: stopping: monitoring switched off") << r.out;
	EXPECT_EQ(tool({"isEnabled"}).out, "false\n");
}

// Once a call has hung, the loop goes on from the thread that stood by,
// and starts the checks from there: what they leave behind is still
// found and ended, wherever the kernel puts it.
TEST_F(Watch, WhatChecksLeaveBehindIsEndedAfterACallIntoTheLibraryHung)
{
	if (windowsBuild())
		GTEST_SKIP() << "the simulated platform's lock as Linux takes it, and setsid";
	if (emulatedBuild())
		GTEST_SKIP() << "qemu-user refuses PR_SET_CHILD_SUBREAPER: what the check leaves is not the watcher's to reap";
	std::string leaving = root + "/leaving";
	// It ends once what it started has a session of its own: out of its group.
	writeFile(leaving, "#!/bin/sh\nsetsid sleep 300 </dev/null >/dev/null 2>&1 &\necho $! >> \"$0.left\"\n"
		"until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do sleep 0.01; done\nexit 0\n");
	ASSERT_EQ(chmod(leaving.c_str(), 0755), 0);
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "30s",
		leaving})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	int lock = open((root + "/state/lock").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(lock, 0);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	ASSERT_TRUE(waitFor(&watch, "the platform's library has not answered for "));
	flock(lock, LOCK_UN);
	close(lock);
	ASSERT_TRUE(waitFor(&watch, "the platform's library answered after "));
	// Three checks more, started by the thread that stood by.
	std::string left = readFile(leaving + ".left");
	const long before = std::count(left.begin(), left.end(), '\n');
	for (int i = 0; i < 6000 && std::count(left.begin(), left.end(), '\n') < before + 3; i++, usleep(10000))
		left = readFile(leaving + ".left");
	stop(&watch);
	std::istringstream pids(left);
	for (std::string pid; std::getline(pids, pid);)
		EXPECT_TRUE(processEnds(pid)) << "process " << pid << ", left behind by a check, outlived it";
}

TEST_F(Watch, KilledOutrightItTakesItsCheckAlong)
{
	if (windowsBuild())
		GTEST_SKIP() << "the job object ends a Windows check with its watcher";
	setMode("sleep");
	ASSERT_EQ(tool({"enable"}).status, 0);
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--interval", "1s", "--timeout", "20s"}, true)));
	ASSERT_TRUE(waitForFile(check + ".pid"));
	kill(watch.pid, SIGKILL);
	finishTool(&watch);
	std::string pid = readFile(check + ".pid");
	EXPECT_TRUE(processEnds(pid.substr(0, pid.find('\n')))) << "the check outlived its watcher";
}

// A reset loop, played with the simulated platform: healthy, then failing
// until the platform would act; the watcher killed as the reset kills it,
// and started again in another boot, which says first why the one before
// ended. The fourth time it holds: monitoring off, the machine left
// running, until the operator releases it.
TEST_F(Watch, AResetLoopIsExplainedAtEachBootAndHeldTheFourthTime)
{
	if (windowsBuild())
		GTEST_SKIP() << "a reset kills the watcher outright, with a signal";
	ASSERT_EQ(sim({"window", "2"}).status, 0);
	std::string figures = root + "/figures.prom";
	std::vector<std::string> options = {"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s",
		"--metrics-file", figures};
	const std::string reason = "watch: the previous boot was most likely ended by the platform's reset, at about ";
	for (int boot = 1; boot <= 3; boot++) {
		setMode("pass");
		RunSpec setup = watching(options, true);
		setup.timeoutSeconds = 300;  // a cap for a slowed tool, not a wait
		setup.env.push_back("PULSEWARDEN_BOOT_ID=boot-" + std::to_string(boot));
		Session watch;
		ASSERT_TRUE(startTool(&watch, setup));
		ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
		setMode("fail");
		ASSERT_TRUE(waitFor(&watch, "heartbeats stop\n"));
		// The platform, in the same boot.
		RunSpec platform = onThePlatform({"status"});
		platform.env.push_back(setup.env.back());
		bool red = false;
		for (int i = 0; i < 6000 && !red; i++, usleep(10000))
			red = runProgram(PULSEWARDEN_BUILT_SIM, platform).out.find("status: red") != std::string::npos;
		ASSERT_TRUE(red) << "the platform never would have acted";
		ASSERT_TRUE(seenPastTheWindow()) << recordText(root + "/kept");
		kill(watch.pid, SIGKILL);
		std::vector<std::string> lines = said(finishTool(&watch).out);
		ASSERT_FALSE(lines.empty());
		if (boot == 1)
			EXPECT_EQ(lines[0].rfind("watch: watching: ", 0), 0u) << lines[0];
		else
			EXPECT_EQ(lines[0].rfind(reason, 0), 0u) << "said first: " << lines[0];
	}
	setMode("pass");
	RunSpec setup = watching(options, true);
	setup.timeoutSeconds = 300;
	setup.env.push_back("PULSEWARDEN_BOOT_ID=boot-4");
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	EXPECT_NE(readFile(figures).find("\npulsewarden_resets_total 3\n"), std::string::npos) << readFile(figures);
	setMode("fail");
	ASSERT_TRUE(waitFor(&watch, "watch: held: another reset would be more than --max-resets allows (3 in 1 d; 3 "
		"resets counted, the last: "));
	ASSERT_TRUE(waitFor(&watch, "held: the check fails: exit status 3: \"database unreachable\"\n"));
	EXPECT_EQ(tool({"isEnabled"}).out, "false\n") << "the machine is left running";
	EXPECT_NE(readFile(figures).find("pulsewarden_watch_state{state=\"held\"} 1\n"), std::string::npos);
	// A watcher slowed past three intervals (200 ms each) reads as not
	// running until its next write: asked until it has written.
	RunResult standing = statusOnce({"status", "--runtime-dir", root + "/run"},
		[](const RunResult &answer) { return answer.status != 3; });
	EXPECT_EQ(standing.status, 2) << standing.out;
	EXPECT_NE(standing.out.find("\nthe platform's resets: 3 in all; the last:\n"), std::string::npos) << standing.out;
	RunResult r = stop(&watch);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(said(r.out).back(), "watch: stopping: held: monitoring stays off until a check passes after the "
		"oldest reset leaves the period, or pulsewarden watch --release --runtime-dir " + root + "/run --state-dir "
		+ root + "/kept");
	// Held across a restart, until the operator releases it.
	setMode("pass");
	Session again;
	ASSERT_TRUE(startTool(&again, setup));
	ASSERT_TRUE(waitFor(&again, "watch: held as before this start: "));
	ASSERT_TRUE(waitFor(&again, "held: the check passes; it re-arms once the oldest reset leaves the period\n"));
	r = tool({"watch", "--release", "--runtime-dir", root + "/run"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.rfind("released: process ", 0), 0u) << r.out;
	ASSERT_TRUE(waitFor(&again, "re-armed: monitoring switched on again; starting\n"));
	ASSERT_TRUE(waitFor(&again, "healthy: the check passed; heartbeats start\n"));
	EXPECT_EQ(tool({"isEnabled"}).out, "true\n");
	stop(&again);
}

// The record as a power cut may leave it: cut short (with the brake
// off: see ARecordThatCannotBeReadKeepsTheBrakeHeld), left beside its
// place unrenamed, or its directory unusable. The watcher says what it
// could not read, and never makes up a reset. The first row is a record
// of the one-file kind older versions kept, read once.
TEST_F(Watch, ARecordAPowerCutLeftHalfWrittenInventsNoReset)
{
	const std::string armed = "version = 1\nresets_total = 0\nreleased = 0.000\nheld = false\n\n[armed]\n"
		"boot = \"boot-1\"\nstopped = 1000.000\nseen = 1100.000\nwindow = 30.000\ninterval = 10.000\n"
		"need_reset = false\nwhy = \"exit status 3\"\n";
	struct {
		const char *story;
		std::string file;     // written in the state directory
		std::string text;
		std::vector<std::string> more;
		std::string first;    // the first line, or "" for the start's own
	} rows[] = {
		{"a whole record from the boot before", "resets.toml", armed, {},
			"watch: the previous boot was most likely ended by the platform's reset, at about "},
		{"cut short before its last line", "resets.toml", armed.substr(0, armed.size() - 12), {"--max-resets", "0"},
			"watch: cannot read the reset record " + asPath(root + "/kept/resets.toml") + ": "},
		{"made, but killed before it took the record's place", "resets.record.tmp", armed, {}, ""},
		{"its directory cannot be made", "", "", {"--state-dir", asPath(root + "/a-file/kept")},
			"watch: cannot make " + asPath(root + "/a-file/kept") + ": "},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.story);
		removeTree(root + "/kept");
		writeFile(root + "/a-file", "");
		// The platform afresh: under Wine the last row's stop left it refusing.
		removeTree(root + "/state");
		if (!row.file.empty()) {
			mkdir((root + "/kept").c_str(), 0700);
			writeFile(root + "/kept/" + row.file, row.text);
		}
		std::vector<std::string> options = {"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s"};
		options.insert(options.end(), row.more.begin(), row.more.end());
		RunSpec setup = watching(options, true);
		setup.env.push_back("PULSEWARDEN_BOOT_ID=boot-2");
		Session watch;
		ASSERT_TRUE(startTool(&watch, setup));
		ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
		std::vector<std::string> lines = story(stop(&watch).out);
		ASSERT_GE(lines.size(), 2u);
		if (row.first.empty()) {
			EXPECT_EQ(lines[0].rfind("watch: watching: ", 0), 0u) << lines[0];
			continue;
		}
		EXPECT_EQ(lines[0].rfind(asWritten(row.first), 0), 0u) << lines[0];
		EXPECT_EQ(lines[1].rfind("watch: watching: ", 0), 0u) << lines[1];
		for (const std::string &line : lines)
			EXPECT_TRUE(row.text == armed || line.find("the previous boot") == std::string::npos) << line;
	}
}

// A record that cannot be read at all may have held the brake: under
// --max-resets it holds, counting as many resets as allowed from then,
// across a restart, until the operator releases it.
TEST_F(Watch, ARecordThatCannotBeReadKeepsTheBrakeHeld)
{
	if (windowsBuild())
		GTEST_SKIP() << "under Wine a stop is the platform's refusal, which this story does not need";
	std::string held = "version = 1\nresets_total = 3\nreleased = 0.000\nheld = true\n";
	for (int i = 1; i <= 3; i++)
		held += "\n[[resets]]\nboot = \"boot-" + std::to_string(i) + "\"\nstopped = 1000\nseen = 1001\n"
			"window = 2.000\ninterval = 0.200\nneed_reset = true\nwhy = \"exit status 3\"\n";
	mkdir((root + "/kept").c_str(), 0700);
	writeFile(root + "/kept/resets.toml", held.substr(0, held.size() / 2));
	RunSpec setup = watching({"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s"}, true);
	for (int start = 0; start < 2; start++) {
		Session watch;
		ASSERT_TRUE(startTool(&watch, setup));
		if (start == 0) {
			ASSERT_TRUE(waitFor(&watch, "watch: cannot read the reset record " + root + "/kept/resets.toml: "));
		}
		ASSERT_TRUE(waitFor(&watch, "watch: held as before this start: another reset would be more than "
			"--max-resets allows (3 in 1 d; 3 resets counted, as many as allowed since the reset record could not be "
			"read at "));
		ASSERT_TRUE(waitFor(&watch, "held: the check passes; it re-arms once the oldest reset leaves the period\n"));
		EXPECT_EQ(tool({"isEnabled"}).out, "false\n");
		if (start == 1) {
			RunResult r = tool({"watch", "--release", "--runtime-dir", root + "/run"});
			EXPECT_EQ(r.status, 0) << r.err;
			ASSERT_TRUE(waitFor(&watch, "healthy: the check passed; heartbeats start\n"));
		}
		stop(&watch);
	}
}

// The wall clock stepped an hour forward while heartbeats are stopped, as
// libfaketime steps it (a step back it also moves the watcher's timers
// by, which no real step does): the boot ended long before the window by
// its own clock, and the next boot concludes no reset.
TEST_F(Watch, AWallClockSteppedWhileFailingMovesNoConclusion)
{
	std::string faketime = "/usr/lib/" MULTIARCH "/faketime/libfaketimeMT.so.1";
	if (windowsBuild() || emulatedBuild() || toolIsWrapped() || access(faketime.c_str(), R_OK) != 0)
		GTEST_SKIP() << "needs libfaketime (package libfaketime) and the native tool run as it is";
	std::string offset = root + "/offset";
	writeFile(offset, "+0\n");
	std::vector<std::string> options = {"--enable", "--max-resets", "0", "--interval", "200ms", "--timeout", "1s",
		"--window", "30s"};
	RunSpec setup = watching(options, true);
	setup.env.insert(setup.env.end(), {"PULSEWARDEN_BOOT_ID=boot-1", "LD_PRELOAD=" + faketime,
		"FAKETIME_TIMESTAMP_FILE=" + offset, "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
	// A sanitized tool takes a library preloaded before its runtime.
	const char *asan = getenv("ASAN_OPTIONS");
	setup.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	setMode("fail");
	ASSERT_TRUE(waitFor(&watch, "heartbeats stop\n"));
	writeFile(offset + ".new", "+1h\n");
	rename((offset + ".new").c_str(), offset.c_str());
	// The record as it stands after the step: what the boot's own clock
	// says, or the wall clock's "seen" an hour after its "stopped".
	bool kept = false;
	for (int i = 0; i < 6000 && !kept; i++, usleep(10000)) {
		std::string text = recordText(root + "/kept");
		kept = !std::isnan(armed(text, "seen_boot")) || armed(text, "seen") > armed(text, "stopped") + 3000;
	}
	ASSERT_TRUE(kept) << recordText(root + "/kept");
	kill(watch.pid, SIGKILL);
	finishTool(&watch);
	setMode("pass");
	RunSpec next = watching(options, true);
	next.env.push_back("PULSEWARDEN_BOOT_ID=boot-2");
	Session after;
	ASSERT_TRUE(startTool(&after, next));
	ASSERT_TRUE(waitFor(&after, "heartbeats start\n"));
	std::vector<std::string> lines = story(stop(&after).out);
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines[0].rfind("watch: the previous boot ended while heartbeats were stopped, but sooner than the "
		"platform acts", 0), 0u) << lines[0];
}

// A watcher that starts healthy (--pid) in the boot where an earlier one
// kept a record as its heartbeats stopped: its own heartbeats take the
// record back, so that the next boot concludes no reset from it.
TEST_F(Watch, AWatcherThatStartsHealthyTakesBackTheRecordByItsHeartbeats)
{
	if (windowsBuild())
		GTEST_SKIP() << "the earlier watcher dies outright, with a signal";
	// --pid watches through pidfd_open(), which Debian 12's valgrind does
	// not know, and says so in its report.
	if (toolIsWrapped())
		GTEST_SKIP() << "valgrind does not know pidfd_open";
	ASSERT_EQ(sim({"window", "2"}).status, 0);
	std::vector<std::string> options = {"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s"};
	RunSpec setup = watching(options, true);
	setup.env.push_back("PULSEWARDEN_BOOT_ID=boot-1");
	Session first;
	ASSERT_TRUE(startTool(&first, setup));
	ASSERT_TRUE(waitFor(&first, "heartbeats start\n"));
	setMode("fail");
	ASSERT_TRUE(waitFor(&first, "heartbeats stop\n"));
	bool kept = false;
	for (int i = 0; i < 6000 && !kept; i++, usleep(10000))
		kept = recordText(root + "/kept").find("\n[armed]\n") != std::string::npos;
	ASSERT_TRUE(kept);
	kill(first.pid, SIGKILL);
	finishTool(&first);
	RunSpec healthy = watching({"--interval", "200ms", "--window", "2s", "--pid", std::to_string(getpid())});
	healthy.env.push_back("PULSEWARDEN_BOOT_ID=boot-1");
	Session second;
	ASSERT_TRUE(startTool(&second, healthy));
	ASSERT_TRUE(waitFor(&second, "watch: watching process "));
	bool takenBack = false;
	for (int i = 0; i < 6000 && !takenBack; i++, usleep(10000))
		takenBack = recordText(root + "/kept").find("\n[armed]\n") == std::string::npos;
	EXPECT_TRUE(takenBack) << recordText(root + "/kept");
	stop(&second);
}

// The state directory on a small disk of its own that fills after the
// start: the record's room was taken then, and a reset is still recorded.
TEST_F(Watch, AFullStateDirectoryStillKeepsTheRecord)
{
	if (windowsBuild() || emulatedBuild() || geteuid() != 0
		|| system("unshare --mount --propagation private true 2>/dev/null") != 0)
		GTEST_SKIP() << "a disk of its own needs root and a mount namespace (unshare -m)";
	// A file system that copies on write asks for room even to write in
	// place, unless the file is made not to (btrfs, where a loop device
	// can be had).
	std::string image = root + "/btrfs.img";
	bool btrfs = system(("truncate -s 120M " + image + " && mkfs.btrfs -q " + image + " >/dev/null 2>&1 && mkdir "
		+ root + "/try && unshare --mount --propagation private mount -o loop " + image + " " + root + "/try").c_str())
		== 0;
	for (const std::string &mount : {std::string("mount -t tmpfs -o size=512k tmpfs"), "mount -o loop " + image}) {
		if (mount.find("loop") != std::string::npos && !btrfs)
			continue;
		SCOPED_TRACE(mount);
		std::string disk = root + "/disk";
		mkdir(disk.c_str(), 0700);
		RunSpec setup = watching({"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s"}, true);
		std::replace(setup.args.begin(), setup.args.end(), root + "/kept", disk + "/kept");
		setup.args.insert(setup.args.begin(), {"--mount", "--propagation", "private", "sh", "-c",
			mount + " \"$0\" && exec \"$@\"", disk, toolPath()});
		setMode("pass");
		Session watch;
		ASSERT_TRUE(watch.start("/usr/bin/unshare", setup));
		ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
		// Its disk, as the watcher sees it, filled.
		std::string inside = "/proc/" + std::to_string(watch.pid) + "/root" + disk;
		FILE *filler = fopen((inside + "/filler").c_str(), "w");
		ASSERT_TRUE(filler);
		std::string block(1 << 16, 'x');
		while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
		}
		fclose(filler);
		FILE *more = fopen((inside + "/more").c_str(), "w");
		ASSERT_TRUE(more);
		EXPECT_FALSE(fputs("x", more) != EOF && fflush(more) == 0) << "the disk is not full";
		fclose(more);
		setMode("fail");
		ASSERT_TRUE(waitFor(&watch, "heartbeats stop\n"));
		bool kept = false;
		for (int i = 0; i < 6000 && !kept; i++, usleep(10000))
			kept = recordText(inside + "/kept").find("\n[armed]\n") != std::string::npos;
		EXPECT_TRUE(kept) << watch.result.out;
		kill(watch.pid, SIGTERM);
		EXPECT_EQ(watch.finish().out.find("cannot keep the reset record"), std::string::npos);
	}
}

// Released with no watcher running, the record itself forgives the resets:
// the next start watches, and the resets are still counted in all.
// A state directory read-only at the start: the record it holds is
// still concluded and counted, so that the brake holds all the same.
TEST_F(Watch, ARecordOnADiskMadeReadOnlyIsStillConcludedAndCounted)
{
	if (windowsBuild() || emulatedBuild() || geteuid() != 0
		|| system("unshare --mount --propagation private true 2>/dev/null") != 0)
		GTEST_SKIP() << "a read-only mount needs root and a mount namespace (unshare -m)";
	ASSERT_EQ(sim({"window", "2"}).status, 0);
	std::vector<std::string> options = {"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s",
		"--max-resets", "1/1d"};
	RunSpec setup = watching(options, true);
	setup.timeoutSeconds = 300;
	setup.env.push_back("PULSEWARDEN_BOOT_ID=boot-1");
	Session first;
	ASSERT_TRUE(startTool(&first, setup));
	ASSERT_TRUE(waitFor(&first, "heartbeats start\n"));
	// Removed under the watcher: made again at the next write.
	ASSERT_EQ(unlink((root + "/kept/resets.record").c_str()), 0);
	setMode("fail");
	ASSERT_TRUE(waitFor(&first, "heartbeats stop\n"));
	ASSERT_TRUE(seenPastTheWindow()) << recordText(root + "/kept");
	kill(first.pid, SIGKILL);
	finishTool(&first);
	setMode("pass");
	setup.env.back() = "PULSEWARDEN_BOOT_ID=boot-2";
	setup.args.insert(setup.args.begin(), {"--mount", "--propagation", "private", "sh", "-c",
		"mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", root + "/kept", toolPath()});
	Session again;
	ASSERT_TRUE(again.start("/usr/bin/unshare", setup));
	ASSERT_TRUE(waitFor(&again, "; said again at the next boot, as the reset record cannot be written now\n"));
	ASSERT_TRUE(waitFor(&again, "cannot write the reset record " + root + "/kept/resets.record: Read-only file system"));
	ASSERT_TRUE(waitFor(&again, "heartbeats start\n"));
	setMode("fail");
	ASSERT_TRUE(waitFor(&again, "watch: held: another reset would be more than --max-resets allows (1 in 1 d; 1 reset "
		"counted"));
	// Forgiven where nothing can be written: for as long as it runs, and
	// said so, as a restart would hold again.
	RunResult released = tool({"watch", "--release", "--runtime-dir", root + "/run"});
	EXPECT_EQ(released.status, 1);
	EXPECT_NE(released.err.find(" cannot write the reset record " + root + "/kept/resets.record: Read-only file system; "),
		std::string::npos) << released.err;
	EXPECT_NE(released.err.find("; it counts no reset before now until it ends\n"), std::string::npos) << released.err;
	kill(again.pid, SIGTERM);
	again.finish();
}

TEST_F(Watch, AHoldReleasedWithNoWatcherRunningLetsTheNextStartWatch)
{
	double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
	std::string record = "version = 1\nresets_total = 3\nreleased = 0.000\nheld = true\n";
	for (int i = 1; i <= 3; i++)
		record += "\n[[resets]]\nboot = \"boot-" + std::to_string(i) + "\"\nstopped = " + std::to_string(now - 600 * i)
			+ "\nseen = " + std::to_string(now - 600 * i + 1) + "\nwindow = 2.000\ninterval = 0.200\n"
			"need_reset = true\nwhy = \"exit status 3\"\n";
	mkdir((root + "/kept").c_str(), 0700);
	writeFile(root + "/kept/resets.toml", record);
	// A directory that is not there holds no record to release.
	RunResult r = tool({"watch", "--release", "--runtime-dir", asPath(root + "/run"), "--state-dir",
		asPath(root + "/not-kept")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, asWritten("watch: cannot release: the state directory " + asPath(root + "/not-kept")
		+ " is not there\n"));
	EXPECT_EQ(r.out, "");
	// The directories the files name, as the watcher started with them reads them.
	writeFile(root + "/watch.toml", "runtime_dir = " + tomlPath(asPath(root + "/run")) + "\nstate_dir = "
		+ tomlPath(asPath(root + "/kept")) + "\n");
	r = tool({"watch", "--release", "--config", asPath(root + "/watch.toml")});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, asWritten("released: no watcher runs; the next one counts no reset before now\n"));
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "1s", "--window", "2s"},
		true)));
	ASSERT_TRUE(waitFor(&watch, "healthy: the check passed; heartbeats start\n"));
	EXPECT_NE(statusOnce({"status", "--runtime-dir", asPath(root + "/run")}, 0).out.find("the platform's resets: 3 in all"),
		std::string::npos);
	for (const std::string &line : said(stop(&watch).out))
		EXPECT_EQ(line.find("held"), std::string::npos) << line;
}

TEST_F(Watch, IntoTheJournalLinesCarryAPriorityNotTheTime)
{
	if (windowsBuild())
		GTEST_SKIP() << "Windows has no journal";
	if (emulatedBuild())
		GTEST_SKIP() << "the tool runs here under its emulator only";
	RunSpec setup = watching({"--pid", "2147483646"});
	// The journal's stream is whatever stderr is: here, the test's pipe.
	setup.args.insert(setup.args.begin(), {"-c",
		"JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"", toolPath()});
	RunResult r = runProgram("/bin/sh", setup);
	EXPECT_EQ(r.out, "<3>watch: process 2147483646 does not exist\n");
}

// The metrics file as the node agent's collector reads it: parsed by the
// Prometheus client library's own parser, a sample a line ("TYPE NAME
// LABEL=VALUE,... VALUE"); empty when there is no file.
static std::vector<std::string> scraped(const std::string &path)
{
	RunSpec setup;
	setup.args = {"-c", "import sys\n"
		"from prometheus_client.parser import text_string_to_metric_families as families\n"
		"for f in families(open(sys.argv[1]).read()):\n"
		"    for s in f.samples:\n"
		"        print(f.type, s.name, ','.join(k + '=' + v for k, v in sorted(s.labels.items())), s.value)\n",
		path};
	RunResult r = runProgram("/usr/bin/python3", setup);
	EXPECT_EQ(r.status == 0 || readFile(path).empty(), true) << r.err;
	std::vector<std::string> samples;
	std::istringstream lines(r.out);
	for (std::string line; std::getline(lines, line);)
		samples.push_back(line);
	return samples;
}

static double sampleValue(const std::vector<std::string> &samples, const std::string &prefix)
{
	for (const std::string &s : samples)
		if (s.rfind(prefix + " ", 0) == 0)
			return atof(s.c_str() + prefix.size() + 1);
	return -1;
}

TEST_F(Watch, MetricsFileReadsAsTheCollectorReadsItWhileItsCountersRise)
{
	const std::string file = root + "/pulsewarden.prom";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s",
		"--metrics-file", asPath(file), "--file", asPath(root)}, true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	const std::string checkLabel = "check=" + checkCommand()[0];
	const std::string probeLabel = "check=file:" + asPath(root);
	double passes = 0, heartbeats = 0;
	for (int i = 0; i < 6000 && (passes < 1 || heartbeats < 1); i++, usleep(10000)) {
		std::vector<std::string> samples = scraped(file);
		passes = sampleValue(samples, "counter pulsewarden_checks_total " + checkLabel + ",result=pass");
		heartbeats = sampleValue(samples, "counter pulsewarden_heartbeats_total ");
	}
	std::vector<std::string> samples = scraped(file);
	for (const std::string &expected : std::vector<std::string>{
			"gauge pulsewarden_watch_state state=healthy 1.0",
			"gauge pulsewarden_watch_state state=failing 0.0",
			"gauge pulsewarden_check_up " + checkLabel + " 1.0",
			"gauge pulsewarden_check_up " + probeLabel + " 1.0",
			"counter pulsewarden_checks_total " + probeLabel + ",result=fail 0.0",
			"counter pulsewarden_heartbeats_refused_total  0.0",
			"counter pulsewarden_need_reset_posts_total  0.0",
			"gauge pulsewarden_build_info version=1.0.0 1.0"})
		EXPECT_NE(std::find(samples.begin(), samples.end(), expected), samples.end()) << expected;
	EXPECT_GT(sampleValue(samples, "gauge pulsewarden_check_duration_seconds " + checkLabel), 0.0);
	// Unix time, no client-side timestamp on the sample.
	EXPECT_GT(sampleValue(samples, "gauge pulsewarden_last_heartbeat_timestamp_seconds "), 1.7e9);
	EXPECT_GT(sampleValue(samples, "gauge pulsewarden_last_update_timestamp_seconds "), 1.7e9);
	// The counters rise, tick by tick.
	double before = sampleValue(samples, "counter pulsewarden_checks_total " + checkLabel + ",result=pass");
	double after = before;
	for (int i = 0; i < 6000 && after <= before; i++, usleep(10000))
		after = sampleValue(scraped(file), "counter pulsewarden_checks_total " + checkLabel + ",result=pass");
	EXPECT_GT(after, before);
	RunResult r = stop(&watch);
	// Stopped in order, it leaves nothing to be scraped; any other end
	// (under Wine, the platform refusing) leaves the last figures.
	EXPECT_EQ(readFile(file).empty(), !windowsBuild()) << r.out;
}

TEST_F(Watch, MetricsFileIsNeverSeenHalfWritten)
{
	const std::string file = root + "/pulsewarden.prom";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "20ms", "--timeout", "10ms", "--window", "1s",
		"--metrics-file", asPath(file), "--file", asPath(root)})));
	// Until the file has been replaced 100 times, read as fast as can be:
	// once there, it is always there, whole, ending with its last family.
	std::string last;
	int replaced = 0, reads = 0;
	// Bounded for a tool slowed by valgrind or an emulator, never timed.
	auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	for (; replaced < 100 && std::chrono::steady_clock::now() < bound; reads++) {
		std::string text = readFile(file);
		bool whole = text.empty() ? last.empty()
			: text.find("\npulsewarden_build_info{version=\"1.0.0\"} 1\n") != std::string::npos;
		if (!whole) {
			ADD_FAILURE() << "read " << reads << ", after " << replaced << " versions:\n" << text;
			break;
		}
		if (text.empty())
			continue;
		size_t at = text.find("\npulsewarden_last_update_timestamp_seconds ");
		std::string stamp = text.substr(at, text.find('\n', at + 1) - at);
		replaced += stamp != last;
		last = stamp;
	}
	RunResult r = stop(&watch);
	EXPECT_EQ(replaced, 100) << reads << " reads; " << r.out;
}

// A check that cannot be started (an upgrade replacing it, a broken
// install) is no verdict on the application: heartbeats go on, nothing is
// counted, and once it lasts longer than the window the error and the
// figures say nothing is being checked.
TEST_F(Watch, ACheckThatCannotStartIsNotCountedAndIsSaidLoudlyOnceItLastsLongerThanTheWindow)
{
	if (windowsBuild())
		GTEST_SKIP() << "the check is a script run directly";
	const std::string file = root + "/pulsewarden.prom";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s",
		"--fall", "1", "--need-reset-after", "1", "--metrics-file", file}, true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	// Each round is then over as it starts, in the step that writes the figures.
	ASSERT_EQ(rename(check.c_str(), (check + ".away").c_str()), 0);
	EXPECT_TRUE(waitFor(&watch, "cannot start the check: " + check + ": not found; not counted against the "
		"application: heartbeats go on as before; tried again every 200 ms\n"));
	EXPECT_TRUE(waitFor(&watch, "longer than the platform's window (2 s): nothing is being checked; "));
	bool unchecked = false;
	for (int i = 0; i < 6000 && !unchecked; i++, usleep(10000))
		unchecked = sampleValue(scraped(file), "gauge pulsewarden_watch_unchecked") == 1;
	EXPECT_TRUE(unchecked);
	EXPECT_NE(sim({"status"}).out.find("status: green\n"), std::string::npos);
	ASSERT_EQ(rename((check + ".away").c_str(), check.c_str()), 0);
	EXPECT_TRUE(waitFor(&watch, "the check starts again, after "));
	RunResult r = stop(&watch);
	EXPECT_EQ(r.out.find("appStateNeedReset"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("failing"), std::string::npos) << r.out;
}

// A file system that does not answer (a hung NFS mount), mounted at
// `mount` by tests/support/stalling-fs as `how` says, until `fs` ends;
// false where this machine has no FUSE for it.
static bool stallingMount(Session *fs, const std::string &mount, std::vector<std::string> how)
{
	if (access("/dev/fuse", R_OK | W_OK) != 0 || mkdir(mount.c_str(), 0755) != 0)
		return false;
	RunSpec setup;
	setup.args = {mount};
	setup.args.insert(setup.args.end(), how.begin(), how.end());
	setup.err = Stream::intoStdout;
	setup.timeoutSeconds = 120;
	return fs->start(PULSEWARDEN_SOURCE_DIR "/tests/support/stalling-fs", setup) && fs->waitForText("mounted\n");
}

// Killed, the file system lets go of what waits on it; its mount goes.
static void unmount(Session *fs, const std::string &mount)
{
	kill(fs->pid, SIGKILL);
	fs->finish();
	RunSpec quiet;
	quiet.args = {"-l", mount};
	runProgram("/bin/umount", quiet);
}

TEST_F(Watch, ACheckTheKernelHoldsIsATimeoutOnTimeAndNoneStartsBesideIt)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "a FUSE file system of this machine's own";
	Session fs;
	const std::string mount = root + "/hung";
	if (!stallingMount(&fs, mount, {"lookup"}))
		GTEST_SKIP() << "no FUSE here: /dev/fuse and python3-fusepy are needed";
	// Without exec: the shell is killed, what it started is left in the
	// kernel's hands.
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "300ms", "--fall", "2",
		"--need-reset-after", "3", "--", "/bin/sh", "-c", "[ ! -e " + root + "/stuck ] || stat " + mount + "/x"})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	writeFile(root + "/stuck", "");
	EXPECT_TRUE(waitFor(&watch, "the check cannot be ended: its processes are still there "));
	EXPECT_TRUE(waitFor(&watch, "failing: timed out after 300 ms, and cannot be ended; heartbeats stop\n"));
	EXPECT_TRUE(waitFor(&watch, "posted appStateNeedReset after 3 failed checks in a row\n"));
	RunResult status = statusOnce({"status", "--runtime-dir", root + "/run"}, [](const RunResult &r) {
		return r.out.find("timed out after 300 ms, and cannot be ended") != std::string::npos;
	});
	EXPECT_NE(status.status, 0);
	EXPECT_NE(status.out.find("timed out after 300 ms, and cannot be ended"), std::string::npos) << status.out;
	// Checks never pile up: one stat waits, however many ticks went by.
	int waiting = 0;
	const std::string stat = std::string("stat") + '\0' + mount + "/x" + '\0';
	DIR *proc = opendir("/proc");
	while (struct dirent *entry = proc ? readdir(proc) : nullptr)
		waiting += readFile(std::string("/proc/") + entry->d_name + "/cmdline") == stat;
	if (proc)
		closedir(proc);
	EXPECT_EQ(waiting, 1);
	unmount(&fs, mount);
	EXPECT_TRUE(waitFor(&watch, "the check that could not be ended has gone, after "));
	stop(&watch);
}

// Files read again on a file system that does not answer hold up the
// reading, never the watcher.
TEST_F(Watch, AReloadThatHangsInTheKernelHoldsUpNothingElse)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "a FUSE file system of this machine's own";
	// valgrind runs one thread at a time, and lets the others run only
	// around the calls it knows may block: stat() is not one of them.
	if (toolIsWrapped())
		GTEST_SKIP() << "under valgrind a thread waiting in stat() holds up every other";
	const std::string config = root + "/watch.toml";
	std::string command;
	for (const std::string &word : checkCommand())
		command += (command.empty() ? "" : ", ") + ("\"" + word + "\"");
	writeFile(config, "interval = \"200ms\"\n[check]\ncommand = [" + command + "]\n");
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--config", config})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	Session fs;
	if (!stallingMount(&fs, root + "/watch.d", {"lookup"}))
		GTEST_SKIP() << "no FUSE here: /dev/fuse and python3-fusepy are needed";
	kill(watch.pid, SIGHUP);
	ASSERT_TRUE(fs.waitForText("hangs: /hung.toml\n"));
	kill(watch.pid, SIGUSR1);
	EXPECT_TRUE(waitFor(&watch, "healthy; last check "));
	unmount(&fs, root + "/watch.d");
	EXPECT_TRUE(waitFor(&watch, "configuration not reloaded, the one in use stays: " + root + "/watch.d"));
	RunResult r = stop(&watch);
	EXPECT_EQ(r.out.find("woke "), std::string::npos) << r.out;
}

// The platform's library held up in the kernel, where no signal reaches
// the thread that called it (a file system that does not answer): each
// stop is still heard, by the thread that stands by.
TEST_F(Watch, EachStopIsHeardWhileTheLibraryWaitsWhereNoSignalReachesIt)
{
	if (windowsBuild() || emulatedBuild() || toolIsWrapped())
		GTEST_SKIP() << "a FUSE file system of this machine's own, the tool run as it is";
	Session fs;
	const std::string mount = root + "/hung";
	if (!stallingMount(&fs, mount, {"lookup"}))
		GTEST_SKIP() << "no FUSE here: /dev/fuse and python3-fusepy are needed";
	ServiceManager manager(root + "/notify");
	RunSpec setup = watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "5s"}, true);
	setup.env[0] = "CORVANE_SIM_STATE_DIR=" + mount + "/state";
	setup.env.push_back("NOTIFY_SOCKET=" + manager.path);
	Session watch;
	ASSERT_TRUE(startTool(&watch, setup));
	ASSERT_TRUE(fs.waitForText("hangs: /state"));
	kill(watch.pid, SIGTERM);
	bool stopping = false;
	for (int i = 0; i < 6000 && !stopping; i++, usleep(10000)) {
		std::vector<std::string> told = manager.told();
		stopping = std::find(told.begin(), told.end(), "STOPPING=1") != told.end();
	}
	EXPECT_TRUE(stopping) << "the first stop was not heard";
	kill(watch.pid, SIGTERM);
	EXPECT_TRUE(waitFor(&watch, "asked again to stop: still waiting for the platform's library to answer isEnabled"));
	kill(watch.pid, SIGTERM);
	EXPECT_TRUE(waitFor(&watch, "stopping without the platform's library's answer to isEnabled"));
	// Its process ends once the kernel lets go of that thread.
	unmount(&fs, mount);
	finishTool(&watch);
}

// A metrics file on a file system whose writes stall: that file's
// trouble, said as such; the heartbeats never wait on it.
TEST_F(Watch, AMetricsFileWhoseWritesStallHoldsUpNoHeartbeat)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "a FUSE file system of this machine's own";
	Session fs;
	const std::string mount = root + "/slow";
	if (!stallingMount(&fs, mount, {"write", "4"}))
		GTEST_SKIP() << "no FUSE here: /dev/fuse and python3-fusepy are needed";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s",
		"--metrics-file", mount + "/pulsewarden.prom"}, true)));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	EXPECT_TRUE(waitFor(&watch, "the metrics file " + mount + "/pulsewarden.prom has not been written for "));
	EXPECT_TRUE(waitFor(&watch, "the metrics file " + mount + "/pulsewarden.prom is written again\n"));
	EXPECT_NE(sim({"status"}).out.find("status: green\n"), std::string::npos);
	RunResult r = stop(&watch);
	unmount(&fs, mount);
	EXPECT_EQ(r.out.find("woke "), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("failing"), std::string::npos) << r.out;
}

TEST_F(Watch, AMetricsDirectoryMadeLaterIsWrittenOnceItIsThere)
{
	const std::string file = root + "/later/pulsewarden.prom";
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--timeout", "900ms", "--window", "2s",
		"--metrics-file", asPath(file)}, true)));
	ASSERT_TRUE(waitFor(&watch, "cannot write the metrics file " + asPath(file) + ": "));
	ASSERT_TRUE(waitFor(&watch, "; trying again at each tick\n"));
	ASSERT_EQ(mkdir((root + "/later").c_str(), 0755), 0);
	ASSERT_TRUE(waitFor(&watch, "the metrics file " + asPath(file) + " is written again\n"));
	EXPECT_NE(readFile(file).find("pulsewarden_watch_state"), std::string::npos);
	stop(&watch);
}

// The files configuration management writes: checked, printed as they
// come together, started from, and read again while it runs.
TEST_F(Watch, AConfigurationIsCheckedPrintedAndReloadedWhole)
{
	const std::string config = root + "/watch.toml";
	const std::string dropIns = root + "/watch.d";
	ASSERT_EQ(mkdir(dropIns.c_str(), 0755), 0);
	std::string command;
	for (const std::string &word : checkCommand())
		command += (command.empty() ? "" : ", ") + tomlPath(word);
	writeFile(config, "fall = 5\ninterval = \"200ms\"\ntimeout = \"30s\"\nwindow = \"90s\"\nenable = true\n"
		"metrics_file = " + tomlPath(asPath(root + "/pulsewarden.prom")) + "\n"
		"runtime_dir = " + tomlPath(asPath(root + "/run")) + "\n"
		"[check]\ncommand = [" + command + "]\n[[file]]\npath = " + tomlPath(asPath(root)) + "\n");
	// A drop-in's value over the file's, the command line's over both; what
	// is not *.toml, as a package manager leaves it, is not read.
	writeFile(dropIns + "/90-fall.toml", "fall = 2\n");
	writeFile(dropIns + "/10-fall.toml", "fall = 3\nrise = 2\n");
	writeFile(dropIns + "/10-fall.toml.dpkg-old", "fal = 1\n");
	// What it prints, as a file: a Windows console's line ends are CR LF.
	auto text = [](std::string printed) {
		printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
		return printed;
	};
	RunResult r = tool({"watch", "--check-config", "--print", "--config", asPath(config), "--rise", "3"});
	r.out = text(r.out);
	EXPECT_EQ(r.status, 0) << r.err;
	for (const char *line : {"\nfall = 2\n", "\nrise = 3\n", "\ninterval = \"200ms\"\n", "\n[[file]]\n"})
		EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
	// Printed, it reads back to itself, alone in its directory.
	ASSERT_EQ(mkdir((root + "/printed").c_str(), 0755), 0);
	writeFile(root + "/printed/watch.toml", r.out);
	EXPECT_EQ(text(tool({"watch", "--check-config", "--print", "--config", asPath(root + "/printed/watch.toml")}).out),
		r.out);
	// A usable path TOML cannot hold: usable, and not printed, said in
	// UTF-8; no fault of the command line's.
	if (!windowsBuild()) {
		const std::string latin1 = root + "/caf\xe9";
		ASSERT_EQ(symlink("/bin/true", latin1.c_str()), 0);
		EXPECT_EQ(tool({"watch", "--check-config", "--", latin1}).status, 0);
		RunResult unprintable = tool({"watch", "--check-config", "--print", "--", latin1});
		EXPECT_EQ(unprintable.status, 1);
		EXPECT_EQ(unprintable.err, "cannot print the configuration: \"" + root + "/caf?\" is not UTF-8, which a TOML "
			"file cannot hold; it is usable as it is\n");
	}

	writeFile(dropIns + "/20-typo.toml", "\nfal = 3\n");
	r = tool({"watch", "--check-config", "--config", asPath(config)});
	EXPECT_EQ(r.status, 100);
	EXPECT_EQ(text(r.err), asPath(dropIns + "/20-typo.toml") + ":2:1: \"fal\" is not a key of watch's configuration\n");
	if (!windowsBuild()) {
		// Checked where the operator stands, a path of the files from there.
		char here[4096];
		ASSERT_NE(getcwd(here, sizeof here), nullptr);
		std::string up;
		for (const char *p = here; *p; p++)
			up += *p == '/' && p[1] ? "../" : "";
		r = tool({"watch", "--check-config", "--config", up + config.substr(1)});
		EXPECT_EQ(r.status, 100);
		EXPECT_EQ(r.err, up + (dropIns + "/20-typo.toml").substr(1) + ":2:1: \"fal\" is not a key of watch's "
			"configuration\n");
	}
	// A fault of the files as a whole, at the value read last of those it comes from.
	writeFile(dropIns + "/20-typo.toml", "\ntimeout = \"90s\"\n");
	r = tool({"watch", "--check-config", "--config", asPath(config)});
	EXPECT_EQ(r.status, 100);
	EXPECT_EQ(text(r.err).rfind(asPath(dropIns + "/20-typo.toml") + ":2:1: the interval (200 ms) and the timeout (", 0),
		0u) << r.err;
	writeFile(dropIns + "/20-typo.toml", "[[tcp]]\naddress = \"127.0.0.1:1\"\n");
	EXPECT_EQ(tool({"watch", "--check-config", "--config", asPath(config)}).status, 0);
	ASSERT_EQ(unlink((dropIns + "/20-typo.toml").c_str()), 0);
	if (windowsBuild())
		return;  // there the service reads it again: service reload

	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--config", config})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	// A probe added: the watcher applies it, and answers watch --reload.
	writeFile(dropIns + "/30-port.toml", "[[tcp]]\naddress = \"127.0.0.1:1\"\n");
	r = tool({"watch", "--reload", "--config", config});
	EXPECT_EQ(r.status, 0) << r.err;
	// Said as applied, or, read while a check runs, as read and waiting for
	// its end (a slowed tool).
	EXPECT_TRUE(waitFor(&watch, ": 3 parts: 2 kept, 1 new, 0 removed"));
	EXPECT_TRUE(waitFor(&watch, "failing: tcp 127.0.0.1:1: connection refused; heartbeats stop\n"));
	// One that does not check out changes nothing, and says where it is wrong.
	writeFile(dropIns + "/40-bad.toml", "fall = \"two\"\n");
	r = tool({"watch", "--reload", "--config", config});
	EXPECT_EQ(r.status, 1);
	std::string where = dropIns + "/40-bad.toml:1:8: fall: a whole number from 1 to 1000000 is needed";
	EXPECT_EQ(r.err, "watch: refused: " + where + "\n");
	EXPECT_TRUE(waitFor(&watch, "configuration not reloaded, the one in use stays: " + where + "\n"));
	for (int i = 0; i < 6000 && readFile(root + "/pulsewarden.prom").find("reload_successful 0\n") == std::string::npos; i++)
		usleep(10000);
	EXPECT_NE(readFile(root + "/pulsewarden.prom").find("\npulsewarden_config_last_reload_successful 0\n"),
		std::string::npos);
	// The probe taken out again: healthy, after as many passes as --rise says.
	ASSERT_EQ(unlink((dropIns + "/40-bad.toml").c_str()), 0);
	ASSERT_EQ(unlink((dropIns + "/30-port.toml").c_str()), 0);
	kill(watch.pid, SIGHUP);
	EXPECT_TRUE(waitFor(&watch, ": 2 parts: 2 kept, 0 new, 1 removed"));
	EXPECT_TRUE(waitFor(&watch, "healthy again: 2 passing checks; heartbeats start again\n"));
	// Files refused while an accepted change waits for the check under
	// way leave that change as it was read.
	writeFile(check + ".mode", "hold");
	ASSERT_TRUE(waitForFile(check + ".held"));
	writeFile(dropIns + "/50-more.toml", "[[file]]\npath = \"" + root + "/run\"\n");
	kill(watch.pid, SIGHUP);
	EXPECT_TRUE(waitFor(&watch, "configuration read and checked: 3 parts: 2 kept, 1 new, 0 removed; it applies when "
		"the check under way ends\n"));
	writeFile(dropIns + "/60-twice.toml", "[[tcp]]\naddress = \"127.0.0.1:1\"\n[[tcp]]\naddress = \"127.0.0.1:1\"\n");
	kill(watch.pid, SIGHUP);
	EXPECT_TRUE(waitFor(&watch, "configuration not reloaded, the one in use stays: " + dropIns
		+ "/60-twice.toml:3:1: --tcp 127.0.0.1:1 is given twice\n"));
	writeFile(check + ".mode", "pass");
	writeFile(check + ".go", "");
	// Applied once that check ends, said no more: the configuration in use shows it.
	bool applied = false;
	for (int i = 0; i < 6000 && !applied; i++, usleep(10000))
		applied = readFile(root + "/run/config.toml").find("path = \"" + root + "/run\"") != std::string::npos;
	EXPECT_TRUE(applied);
	// The metrics file moved: the old one is removed, and its writes still
	// under way never bring it back.
	ASSERT_EQ(unlink((dropIns + "/60-twice.toml").c_str()), 0);
	const std::string moved = root + "/moved.prom";
	writeFile(dropIns + "/70-moved.toml", "metrics_file = " + tomlPath(asPath(moved)) + "\n");
	kill(watch.pid, SIGHUP);
	EXPECT_TRUE(waitFor(&watch, ": 3 parts: 3 kept, 0 new, 0 removed"));
	auto stamp = [&] {
		std::string text = readFile(moved);
		size_t at = text.find("\npulsewarden_last_update_timestamp_seconds ");
		return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at + 1) - at);
	};
	std::string first;
	for (int i = 0; i < 6000 && (first = stamp()).empty(); i++)
		usleep(10000);
	for (int i = 0; i < 6000 && stamp() == first; i++)
		usleep(10000);
	EXPECT_NE(stamp(), first);
	EXPECT_EQ(access((root + "/pulsewarden.prom").c_str(), F_OK), -1);
	// Files that name another runtime directory since the start: the
	// machine's watcher is asked where it runs.
	ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0700), 0);
	writeFile(dropIns + "/80-moved.toml", "runtime_dir = " + tomlPath(root + "/elsewhere") + "\n");
	r = tool({"watch", "--reload", "--config", config});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("watch: no watcher runs in " + root + "/elsewhere; process "), std::string::npos) << r.err;
	// One the command line names is the one meant, never another.
	EXPECT_EQ(tool({"watch", "--release", "--runtime-dir", root + "/elsewhere", "--state-dir", root + "/elsewhere"}).out,
		"released: no watcher runs; the next one counts no reset before now\n");
	stop(&watch);
	EXPECT_EQ(tool({"watch", "--reload", "--runtime-dir", root + "/run"}).status, 1);
}

// The unit's start condition is the watcher's own reading of the files:
// whatever way TOML writes a part, it starts; with none, it is skipped,
// saying so in a line; files it cannot read start it, for the start to
// say why.
TEST_F(Watch, TheUnitStartsWheneverTheFilesNameAPartHoweverTOMLWritesIt)
{
	const std::string config = root + "/watch.toml";
	const std::string check = tomlPath(checkCommand()[0]);
	const struct {
		std::string text;
		int status;
	} rows[] = {
		{"[ check ]\ncommand = [" + check + "]\n", 0},
		{"check.command = [" + check + "]\n", 0},
		{"check = {command = [" + check + "]}\n", 0},
		{"http = [{url = \"http://127.0.0.1:1/\"}]\n", 0},
		{"enable = true\n# [check]\n", 1},
		{"[check]\ncommand = []\n", 1},
		{"enable = true\n[check]\ncommand = \"not a list\"\n", 0},
	};
	for (const auto &row : rows) {
		writeFile(config, row.text);
		RunResult r = tool({"watch", "--check-config", "--condition", "--config", asPath(config)});
		EXPECT_EQ(r.status, row.status) << row.text;
		EXPECT_EQ(r.out + r.err,
			row.status ? asWritten("watch: not started: nothing to watch yet: " + asPath(config)
					+ " and its watch.d/*.toml name no check and no probe\n")
				   : "")
			<< row.text;
	}
}

// On Windows, the service control manager runs watch: installed, started,
// seen by an administrator's console, stopped in order, removed. On Linux
// the systemd unit is the way there.
TEST_F(Watch, AsAServiceItIsInstalledStartedStoppedAndRemoved)
{
	if (!windowsBuild()) {
		RunResult r = tool({"service", "install", "--", check});
		EXPECT_EQ(r.status, 100);
		EXPECT_NE(r.err.find("the systemd unit pulsewarden-watch.service"), std::string::npos) << r.err;
		return;
	}
	// The machine's state, which the service and this (administrator's)
	// console share: no state directory of the test's own.
	auto machine = [](std::vector<std::string> args) {
		RunSpec setup;
		setup.args = std::move(args);
		setup.timeoutSeconds = 120;
		return runTool(setup);
	};
	auto wine = [](std::vector<std::string> args) {
		RunSpec setup;
		setup.args = std::move(args);
		setup.timeoutSeconds = 120;
		return runProgram("wine", setup);
	};
	const std::string key = "HKLM\\System\\CurrentControlSet\\Services\\pulsewarden-watch";
	struct Removed {
		std::function<RunResult(std::vector<std::string>)> run;
		~Removed() { run({"service", "uninstall"}); }
	} removed{machine};
	machine({"service", "uninstall"});  // whatever an earlier run left
	machine({"disable"});

	// Refused as watch refuses, and nothing registered.
	const struct {
		std::vector<std::string> args;
		int status;
	} refusals[] = {
		{{"service", "install", "--interval", "1s"}, 100},
		{{"service", "install", "--pid", "4"}, 100},
		{{"service", "install", "--", "no-such-check.exe"}, 105},
		{{"service", "run", "--", "cmd"}, 100},  // only the service control manager runs it
		{{"service", "install", "--account", "guest", "--", "cmd"}, 100},
	};
	for (const auto &row : refusals) {
		RunResult r = machine(row.args);
		EXPECT_EQ(r.status, row.status) << row.args[1] << " " << row.args[2] << ": " << r.err;
		EXPECT_NE(wine({"reg", "query", key}).status, 0) << "registered: " << row.args[2];
	}

	// Its configuration file, read again on service reload.
	writeFile(root + "/watch.toml", "rise = 1\n");
	ASSERT_EQ(mkdir((root + "/watch.d").c_str(), 0755), 0);
	std::vector<std::string> install = {"service", "install", "--config", asPath(root + "/watch.toml"), "--interval",
		"1s", "--timeout", "800ms", "--enable", "--"};
	for (const std::string &word : checkCommand())
		install.push_back(word);
	RunResult installed = machine(install);
	ASSERT_EQ(installed.status, 0) << installed.err;
	// Paths in full: a service starts in the system's directory.
	EXPECT_NE(wine({"reg", "query", key, "/v", "ImagePath"}).out.find("\\system32\\cmd.exe /c Z:\\"),
		std::string::npos);
	// What Wine refuses of the recovery settings is said, and is no failure.
	std::istringstream warnings(installed.err);
	for (std::string line; std::getline(warnings, line);)
		EXPECT_EQ(line.rfind("service install: warning: the system refused ", 0), 0u) << line;
	RunResult started = wine({"net", "start", "pulsewarden-watch"});
	ASSERT_EQ(started.status, 0) << started.out << started.err;
	bool green = false;
	for (int i = 0; i < 600 && !green; i++) {
		green = machine({"getAppStatus"}).out == asWritten("green\n");
		if (!green)
			usleep(100000);
	}
	EXPECT_TRUE(green);
	RunResult reloaded = machine({"service", "reload"});
	EXPECT_EQ(reloaded.status, 0) << reloaded.err;
	writeFile(root + "/watch.d/bad.toml", "rise = 0\n");
	reloaded = machine({"service", "reload"});
	EXPECT_EQ(reloaded.status, 1);
	EXPECT_NE(reloaded.err.find("watch: refused: " + asPath(root + "/watch.d/bad.toml") + ":1:8: rise: "), std::string::npos)
		<< reloaded.err;
	EXPECT_EQ(wine({"net", "stop", "pulsewarden-watch"}).status, 0);
	EXPECT_EQ(machine({"isEnabled"}).out, asWritten("false\n")) << "a stopped service left monitoring on";
	RunResult uninstalled = machine({"service", "uninstall"});
	EXPECT_EQ(uninstalled.out, asWritten("service uninstall: pulsewarden-watch removed\n")) << uninstalled.err;
	EXPECT_NE(wine({"reg", "query", key}).status, 0) << "the service's key is left";
	EXPECT_EQ(machine({"service", "uninstall"}).status, 0) << "removing what is not there failed";

	// As its virtual account, with what it needs granted to the SID Windows
	// derives from the service's name (the SHA-1 of "PULSEWARDEN-WATCH").
	ASSERT_EQ(unlink((root + "/watch.d/bad.toml").c_str()), 0);
	install.insert(install.begin() + 2, {"--account", "virtual"});
	installed = machine(install);
	ASSERT_EQ(installed.status, 0) << installed.err;
	const std::string granted = "service install: granted NT SERVICE\\pulsewarden-watch "
		"(S-1-5-80-4208837780-2272820644-1290363337-2417243418-2194122265) ";
	EXPECT_NE(installed.out.find(granted + "read on " + asPath(root + "/watch.toml")), std::string::npos) << installed.out;
	EXPECT_NE(installed.out.find(granted + "change on C:\\ProgramData\\pulsewarden"), std::string::npos) << installed.out;
	EXPECT_NE(installed.out.find("as NT SERVICE\\pulsewarden-watch (a virtual account)"), std::string::npos);
	ASSERT_EQ(wine({"net", "start", "pulsewarden-watch"}).status, 0);
	green = false;
	for (int i = 0; i < 600 && !green; i++) {
		green = machine({"getAppStatus"}).out == asWritten("green\n");
		if (!green)
			usleep(100000);
	}
	EXPECT_TRUE(green);
	EXPECT_EQ(machine({"service", "uninstall"}).status, 0);
}

// The servers probes are tried against, on the loopback address: HTTP
// answering by path (/ok 200, /moved 302, /fail 503, /slow after 30 s,
// /secret?Token=t0k3n 503 with the password it expects, 401 without,
// /headers-only a 200 whose body never comes, /interim a 102 and
// nothing after), and a port of its own that nothing listens on.
class Probes : public Watch {
protected:
	void SetUp() override
	{
		Watch::SetUp();
		slowAsked = 0;  // this test's asking, not an earlier one's
		web = listenOn(&webPort);
		ASSERT_GE(web, 0);
		int closed = listenOn(&closedPort);
		close(closed);
		server = std::thread([this] {
			for (int c; (c = accept(web, nullptr, nullptr)) >= 0;)
				std::thread(answer, c).detach();
		});
	}
	void TearDown() override
	{
		shutdown(web, SHUT_RDWR);
		close(web);
		server.join();
		for (pid_t pid : started) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		Watch::TearDown();
	}

	static int listenOn(int *port)
	{
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof address;
		if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), length) != 0 || listen(fd, 64) != 0
			|| getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
			return -1;
		*port = ntohs(address.sin_port);
		return fd;
	}

	static void answer(int c)
	{
		std::string request;
		char chunk[1024];
		for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = read(c, chunk, sizeof chunk)) > 0;)
			request.append(chunk, static_cast<size_t>(n));
		const char *status = "404 Not Found";
		if (request.rfind("GET /ok ", 0) == 0)
			status = "200 OK";
		else if (request.rfind("GET /moved ", 0) == 0)
			status = "302 Found\r\nLocation: /fail";
		else if (request.rfind("GET /fail ", 0) == 0)
			status = "503 Service Unavailable";
		else if (request.rfind("HEAD /head-only ", 0) == 0)
			status = "200 OK";
		else if (request.rfind("GET /token ", 0) == 0)
			status = request.find("\r\nAuthorization: Bearer s3cret\r\n") != std::string::npos ? "200 OK"
				: "401 Unauthorized";
		else if (request.rfind("GET /secret?Token=t0k3n ", 0) == 0)
			// 503 when the password and the token came as given: they are sent.
			status = request.find("\r\nAuthorization: Basic YWRtaW46cGE1NXcwcmQ=\r\n") != std::string::npos
				? "503 Service Unavailable" : "401 Unauthorized";
		else if (request.rfind("GET /slow ", 0) == 0) {
			slowAsked++;
			sleep(30);
		} else if (request.rfind("GET /headers-only ", 0) == 0) {
			// Its status and headers, then never the body they announce.
			std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
			send(c, head.data(), head.size(), MSG_NOSIGNAL);
			sleep(30);
		} else if (request.rfind("GET /interim ", 0) == 0) {
			// An interim answer, and then nothing more.
			send(c, "HTTP/1.1 102 Processing\r\n\r\n", 28, MSG_NOSIGNAL);
			close(c);
			return;
		}
		std::string reply = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbody\n";
		send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
		close(c);
	}

	// A program of the test's, ended with the test.
	pid_t spawn(std::vector<std::string> args)
	{
		std::vector<char *> argv;
		for (std::string &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		pid_t pid = -1;
		if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
			started.push_back(pid);
		posix_spawn_file_actions_destroy(&actions);
		return pid;
	}

	// Until something accepts connections at the port.
	static bool accepting(int port)
	{
		for (int i = 0; i < 1000; i++) {
			int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			struct sockaddr_in address = {};
			address.sin_family = AF_INET;
			address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			address.sin_port = htons(static_cast<uint16_t>(port));
			bool done = connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
			close(fd);
			if (done)
				return true;
			usleep(10000);
		}
		return false;
	}

	std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(webPort) + path; }

	static inline std::atomic<int> slowAsked{0};
	int web = -1;
	int webPort = 0;
	int closedPort = 0;
	std::thread server;
	std::vector<pid_t> started;
};

// systemd, as far as --service asks it: each unit's ActiveState and
// LoadState, on a bus of the test's own.
struct FakeSystemd {
	static int property(sd_bus *, const char *path, const char *, const char *name, sd_bus_message *reply, void *,
		sd_bus_error *)
	{
		char *unit = nullptr;
		sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &unit);
		std::string u = unit ? unit : "";
		free(unit);
		bool known = u == "pw-up.service" || u == "pw-down.service";
		const char *value = strcmp(name, "LoadState") == 0 ? (known ? "loaded" : "not-found")
			: u == "pw-up.service" ? "active" : u == "pw-down.service" ? "failed" : "inactive";
		return sd_bus_message_append(reply, "s", value);
	}
	static int anyUnit(sd_bus *, const char *, const char *, void *, void **found, sd_bus_error *)
	{
		*found = nullptr;
		return 1;
	}

	bool start(const std::string &address)
	{
		static const sd_bus_vtable unitTable[] = {
			SD_BUS_VTABLE_START(0),
			SD_BUS_PROPERTY("ActiveState", "s", property, 0, 0),
			SD_BUS_PROPERTY("LoadState", "s", property, 0, 0),
			SD_BUS_VTABLE_END,
		};
		// dbus-daemon makes its socket before it listens on it and before it
		// answers: not yet, until it has had five seconds.
		for (int i = 0; i < 500; i++) {
			if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0
				&& sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0
				&& sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) >= 0)
				break;
			bus = sd_bus_unref(bus);
			usleep(10000);
		}
		if (!bus
			|| sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/systemd1/unit", "org.freedesktop.systemd1.Unit",
				   unitTable, anyUnit, nullptr) < 0)
			return false;
		serving = std::thread([this] {
			while (!done) {
				if (sd_bus_process(bus, nullptr) == 0)
					sd_bus_wait(bus, 100000);
			}
		});
		return true;
	}
	~FakeSystemd()
	{
		done = true;
		if (serving.joinable())
			serving.join();
		sd_bus_flush_close_unref(bus);
	}

	sd_bus *bus = nullptr;
	std::atomic<bool> done{false};
	std::thread serving;
};

TEST_F(Probes, EachPassesAndFailsInItsOwnTerms)
{
	// A passing round ends with the heartbeat the platform refuses; a
	// failing one says why, and the start timeout ends it.
	ASSERT_EQ(tool({"enable"}).status, 0);
	ASSERT_EQ(sim({"answer", "markActive", "2"}).status, 0);
	const std::string passed = "watch: markActive: pulsewarden must be run in a Corvane Virtual Machine; stopping";

	// A process with a name of its own; under Wine, the prefix's service
	// manager, named in another case and without ".exe" (the watcher
	// itself never counts).
	std::string running = "SERVICES";
	if (!windowsBuild()) {
		running = "pwprobe" + std::to_string(getpid());
		ASSERT_EQ(symlink("/bin/sleep", (root + "/" + running).c_str()), 0);
		ASSERT_GT(spawn({root + "/" + running, "1000"}), 0);
	}
	std::string fresh = root + "/fresh";
	std::string stale = root + "/stale";
	writeFile(stale, "");
	struct timeval longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
	ASSERT_EQ(utimes(stale.c_str(), longAgo), 0);

	// Linux's own: a service asked of systemd, a certificate checked. An
	// emulated build has no libcurl or libsystemd of its processor here.
	enum Where { everywhere, notEmulated, linuxNative, linuxUnwrapped };
	bool linuxOnly = !windowsBuild() && !emulatedBuild();
	std::string busAddress = "unix:path=" + root + "/bus";
	FakeSystemd systemd;
	int tlsPort = 0;
	if (linuxOnly) {
		ASSERT_GT(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress}), 0);
		ASSERT_TRUE(systemd.start(busAddress));
		std::string key = root + "/key.pem";
		std::string certificate = root + "/certificate.pem";
		RunSpec quiet;
		quiet.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
			"-keyout", key, "-out", certificate};
		ASSERT_EQ(runProgram("/usr/bin/openssl", quiet).status, 0);
		close(listenOn(&tlsPort));
		ASSERT_GT(spawn({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(tlsPort),
			"-cert", certificate, "-key", key}), 0);
		ASSERT_TRUE(accepting(tlsPort));
	}
	std::string tls = "https://127.0.0.1:" + std::to_string(tlsPort) + "/";
	// What only a configuration file says of an HTTP probe: the statuses
	// that pass, the method, headers kept in a file of their own.
	std::string secret = root + "/token.headers";
	writeFile(secret, "# sent with each request\nAuthorization: Bearer s3cret\n");
	ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
	auto configured = [this](const char *name, const std::string &text) {
		writeFile(root + "/" + name, text);
		return asPath(root + "/" + name);
	};
	std::string expect503 = configured("expect.toml", "[[http]]\nurl = \"" + url("/fail") + "\"\nexpect_status = [503]\n");
	std::string expect204 = configured("expect204.toml", "[[http]]\nurl = \"" + url("/ok") + "\"\nexpect_status = [204]\n");
	std::string head = configured("head.toml", "[[http]]\nurl = \"" + url("/head-only") + "\"\nmethod = \"HEAD\"\n");
	std::string token = configured("token.toml", "[[http]]\nurl = \"" + url("/token") + "\"\nheaders_file = \""
		+ (windowsBuild() ? "Z:" + secret : secret) + "\"\n");
	std::string tcpOpen = "127.0.0.1:" + std::to_string(webPort);
	std::string tcpClosed = "127.0.0.1:" + std::to_string(closedPort);
	const std::string notYet = "watch: not healthy yet: ";
	struct {
		std::vector<std::string> probes;
		std::string line;   // the line after "watching"; "*" stands for any text
		Where where;
	} rows[] = {
		{{"--http", url("/ok")}, passed, notEmulated},
		{{"--http", url("/moved")}, passed, notEmulated},
		{{"--http", url("/fail")}, notYet + url("/fail") + ": status 503", notEmulated},
		{{"--http", url("/slow")}, notYet + url("/slow") + ": timed out after 1500 ms", notEmulated},
		{{"--http", url("/headers-only")}, passed, notEmulated},
		{{"--http", url("/interim")}, notYet + url("/interim") + ": status 102, and no final answer after it",
			linuxNative},
		{{"--config", expect503}, passed, notEmulated},
		{{"--config", expect204}, notYet + url("/ok") + ": status 200", notEmulated},
		{{"--config", head}, passed, notEmulated},
		{{"--config", token}, passed, notEmulated},
		{{"--tcp", tcpOpen}, passed, everywhere},
		{{"--tcp", tcpClosed}, notYet + "tcp " + tcpClosed + ": connection refused", everywhere},
		{{"--process", running}, passed, everywhere},
		{{"--process", "pw-absent"}, notYet + "process pw-absent: not running", everywhere},
		// Touched just before the run; its age the tool's start under valgrind
		// on a busy machine, which may outlast the window.
		{{"--max-age", "10min", "--file", asPath(fresh)}, passed, everywhere},
		// A name's line feed never splits a line.
		{{"--file", root + "/a\nb"}, notYet + "file " + root + "/a?b: no such file or directory", linuxNative},
		{{"--max-age", "1min", "--file", asPath(stale)}, notYet + "file " + asPath(stale) + ": modified *s ago (at most 1 min)", everywhere},
		// All at once: the first to fail, in the order given, names it.
		{{"--tcp", tcpOpen, "--http", url("/fail"), "--tcp", tcpClosed, "--process", running},
			notYet + url("/fail") + ": status 503", notEmulated},
		{{"--service", "pw-up"}, passed, linuxNative},
		{{"--service", "pw-down"}, notYet + "service pw-down: failed", linuxNative},
		{{"--service", "pw-gone.service"}, notYet + "service pw-gone.service: no such unit", linuxNative},
		// A handshake takes its time under valgrind on a busy machine; the
		// system's whole trust store, read there, outlasts any timeout a
		// test should wait for: that row is for the tool as it runs.
		{{"--timeout", "6s", "--window", "30s", "--start-timeout", "8s", "--http", tls},
			notYet + tls + ": certificate: self-signed certificate", linuxUnwrapped},
		{{"--timeout", "20s", "--window", "60s", "--start-timeout", "25s", "--insecure", "--http", tls}, passed,
			linuxNative},
	};
	for (const auto &row : rows) {
		if ((row.where >= linuxNative && !linuxOnly) || (row.where == notEmulated && emulatedBuild())
			|| (row.where == linuxUnwrapped && toolIsWrapped()))
			continue;
		RunSpec setup = watching({"--interval", "300ms", "--timeout", "1500ms", "--window", "5s", "--start-timeout", "2s"});
		setup.args.insert(setup.args.end(), row.probes.begin(), row.probes.end());
		setup.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress);
		writeFile(fresh, "");
		RunResult r = runTool(setup);
		// A round that outlasts the interval, a late wake: not this test's to judge.
		std::vector<std::string> lines = story(r.out);
		ASSERT_GE(lines.size(), 2u) << r.out;
		std::string line = lines[1];
		size_t star = row.line.find('*');
		if (star != std::string::npos && line.size() >= row.line.size() - 1
			&& line.compare(0, star, row.line, 0, star) == 0
			&& line.compare(line.size() - (row.line.size() - star - 1), std::string::npos, row.line, star + 1) == 0)
			line = row.line;
		EXPECT_EQ(line, row.line) << row.probes.back();
		EXPECT_EQ(r.status, row.line == passed ? 2 : 106) << row.line;
	}
}

TEST_F(Probes, OneThatCanNeverWorkIsRefusedAtStart)
{
	struct {
		std::vector<std::string> probe;
		std::string why;
	} rows[] = {
		{{"--http", "ftp://host/"}, "cannot use --http ftp://host/: the scheme must be http or https"},
		{{"--tcp", "::1:80"}, "cannot use --tcp ::1:80: not HOST:PORT (a name or an address, a port from 1 to 65535; "
			"[ADDRESS]:PORT for IPv6)"},
	};
	for (const auto &row : rows) {
		RunSpec setup = watching(row.probe);
		RunResult r = runTool(setup);
		EXPECT_EQ(r.status, 105);
		EXPECT_EQ(said(r.out), std::vector<std::string>{"watch: " + row.why});
	}
	if (windowsBuild() || emulatedBuild())
		return;
	// Headers kept from the command line and every line are kept from
	// other users too, or refused; checked as a start would, without one.
	std::string headers = root + "/token.headers";
	writeFile(headers, "Authorization: Bearer s3cret\n");
	ASSERT_EQ(chmod(headers.c_str(), 0644), 0);
	writeFile(root + "/watch.toml", "[[http]]\nurl = \"http://127.0.0.1:1/\"\nheaders_file = \"" + headers + "\"\n");
	RunResult checked = tool({"watch", "--check-config", "--config", root + "/watch.toml"});
	EXPECT_EQ(checked.status, 105);
	EXPECT_EQ(checked.err, "cannot use --http http://127.0.0.1:1/: " + headers
		+ " may be read by others than its owner (mode 644): chmod 600 it\n");
	// A line that is no header is refused, never sent as the request's own.
	writeFile(headers, "# the token\nAuthorization Bearer s3cret\n");
	ASSERT_EQ(chmod(headers.c_str(), 0600), 0);
	checked = tool({"watch", "--check-config", "--config", root + "/watch.toml"});
	EXPECT_EQ(checked.status, 105);
	EXPECT_EQ(checked.err, "cannot use --http http://127.0.0.1:1/: headers file " + headers
		+ ": line 2 is not \"Name: value\"\n");
	// A name systemd would not take; systemd asked where it does not run.
	RunResult r = runTool(watching({"--service", "my app"}));
	EXPECT_EQ(r.status, 105);
	EXPECT_EQ(said(r.out), std::vector<std::string>{
		"watch: cannot use --service my app: not a unit's name (letters, digits and :-_.\\@ only)"});
	if (access("/run/systemd/system", F_OK) == 0)
		return;
	RunSpec setup = watching({"--service", "pw-up"});
	setup.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-bus");
	r = runTool(setup);
	EXPECT_EQ(r.status, 105);
	ASSERT_EQ(said(r.out).size(), 1u) << r.out;
	EXPECT_EQ(said(r.out)[0].rfind("watch: cannot use --service pw-up: systemd does not run here (", 0), 0u) << r.out;
}

// A token rotated, a headers file opened to others for a moment: the
// watcher's own input, never the application failing.
TEST_F(Probes, TheWatchersOwnInputsFailingCountNothingAgainstTheApplication)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "file modes of Linux's own";
	std::string headers = root + "/token.headers";
	writeFile(headers, "Authorization: Bearer s3cret\n");
	ASSERT_EQ(chmod(headers.c_str(), 0600), 0);
	writeFile(root + "/watch.toml", "[[http]]\nurl = \"" + url("/ok") + "\"\nheaders_file = \"" + headers + "\"\n");
	Session watch;
	const std::string figures = root + "/pulsewarden.prom";
	ASSERT_TRUE(startTool(&watch, watching({"--enable", "--interval", "200ms", "--fall", "1", "--need-reset-after", "1",
		"--metrics-file", figures, "--config", root + "/watch.toml"})));
	ASSERT_TRUE(waitFor(&watch, "heartbeats start\n"));
	ASSERT_EQ(chmod(headers.c_str(), 0644), 0);
	EXPECT_TRUE(waitFor(&watch, "cannot check " + url("/ok") + ": " + headers + " may be read by others than its owner "
		"(mode 644): chmod 600 it; not counted against the application: heartbeats go on as before; tried again every "
		"200 ms\n"));
	// The status is written off the watcher's thread: it may follow the line.
	RunResult status = statusOnce({"status", "--runtime-dir", root + "/run"},
		[](const RunResult &answer) { return answer.status != 0; });
	EXPECT_EQ(status.status, 1);
	EXPECT_EQ(status.out.rfind("nothing is being checked: cannot check " + url("/ok") + ": ", 0), 0u) << status.out;
	ASSERT_EQ(chmod(headers.c_str(), 0600), 0);
	EXPECT_TRUE(waitFor(&watch, url("/ok") + " is checked again, after "));
	// No run of the application's failed meanwhile.
	int failCounters = 0;
	for (const std::string &sample : scraped(figures)) {
		if (sample.find("pulsewarden_checks_total") != std::string::npos && sample.find("result=fail") != std::string::npos) {
			EXPECT_EQ(sample.substr(sample.rfind(' ')), " 0.0") << sample;
			failCounters++;
		}
	}
	EXPECT_EQ(failCounters, 1);
	ASSERT_EQ(rename(headers.c_str(), (headers + ".new").c_str()), 0);
	EXPECT_TRUE(waitFor(&watch, "cannot check " + url("/ok") + ": " + headers + ": no such file or directory; not "
		"counted against the application: "));
	ASSERT_EQ(rename((headers + ".new").c_str(), headers.c_str()), 0);
	EXPECT_TRUE(waitFor(&watch, url("/ok") + " is checked again, after "));
	// Kept on a file system that stops answering: the read hangs past the
	// timeout, on the watcher's file.
	// Under valgrind a thread waiting in stat() holds up every other.
	Session fs;
	if (!toolIsWrapped() && stallingMount(&fs, root + "/hung", {"lookup"})) {
		ASSERT_EQ(rename(headers.c_str(), (headers + ".new").c_str()), 0);
		ASSERT_EQ(symlink((root + "/hung/token.headers").c_str(), headers.c_str()), 0);
		EXPECT_TRUE(waitFor(&watch, "cannot check " + url("/ok") + ": its headers or CA file has not been read within "
			"the timeout (a file system that does not answer?); not counted against the application: "));
		ASSERT_EQ(rename((headers + ".new").c_str(), headers.c_str()), 0);
		unmount(&fs, root + "/hung");
		EXPECT_TRUE(waitFor(&watch, url("/ok") + " is checked again, after "));
	}
	RunResult r = stop(&watch);
	EXPECT_EQ(r.out.find("failing"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("appStateNeedReset"), std::string::npos) << r.out;
}

// A URL's password and a token in its query, from a configuration file:
// sent to the server, and found in no line, STATUS=, file or printout
// others may read; the runtime directory's copy is its owner's alone,
// whatever the umask.
TEST_F(Probes, ASecretInAURLReachesNoLineFileOrPrintout)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "Linux's modes, and libcurl of this processor";
	ASSERT_EQ(tool({"enable"}).status, 0);
	ServiceManager manager(root + "/notify");
	const std::string port = std::to_string(webPort);
	const std::string config = root + "/watch.toml";
	writeFile(config, "interval = \"300ms\"\ntimeout = \"1s\"\nwindow = \"5s\"\nmetrics_file = \"" + root
		+ "/pw.prom\"\n[[http]]\nurl = \"http://admin:pa55w0rd@127.0.0.1:" + port + "/secret?Token=t0k3n\"\n"
		"[check]\ncommand = [\"/bin/true\", \"https://admin:pa55w0rd@127.0.0.1/ https://admin:pa55w0rd@127.0.0.2/?token=t0k3n\"]\n");
	const std::string shown = "http://admin@127.0.0.1:" + port + "/secret?Token=<secret>";
	RunSpec setup = watching({"--config", config});
	setup.env.push_back("NOTIFY_SOCKET=" + manager.path);
	mode_t umaskWas = umask(022);
	Session watch;
	bool started = startTool(&watch, setup);
	umask(umaskWas);
	ASSERT_TRUE(started);
	ASSERT_TRUE(waitFor(&watch, "not healthy yet: " + shown + ": status 503\n"));
	auto showing = [&](const std::string &path) {
		for (int i = 0; i < 6000 && readFile(path).find(shown) == std::string::npos; i++)
			usleep(10000);
		return readFile(path);
	};
	std::string statusFile = showing(root + "/run/status");
	std::string metrics = showing(root + "/pw.prom");
	struct stat copy = {};
	ASSERT_EQ(stat((root + "/run/config.toml").c_str(), &copy), 0);
	EXPECT_EQ(copy.st_mode & 0777, 0600u);
	std::string told;
	for (const std::string &message : manager.told())
		told += message + "\n";
	RunResult printed = tool({"watch", "--check-config", "--print", "--config", config});
	EXPECT_EQ(printed.status, 0) << printed.err;
	const std::string printedUrl = "url = \"http://admin:<secret>@127.0.0.1:" + port + "/secret?Token=<secret>\"\n";
	EXPECT_NE(printed.out.find(printedUrl), std::string::npos) << printed.out;
	// A long word of the check's is printed whole, its secret hidden.
	const std::string word = std::string(10000, 'x') + " https://admin:pa55w0rd@127.0.0.1/";
	EXPECT_NE(tool({"watch", "--check-config", "--print", "--", "/bin/true", word}).out.find(std::string(10000, 'x')
		+ " https://admin:<secret>@127.0.0.1/\""), std::string::npos);
	RunResult json = tool({"status", "--json", "--runtime-dir", root + "/run"});
	RunResult lines = stop(&watch);
	const struct {
		const char *what;
		std::string text;
		std::string shows;
	} places[] = {
		{"lines", lines.out, shown},
		{"STATUS=", told, shown},
		{"status file", statusFile, shown},
		{"status --json", json.out, shown},
		{"metrics file", metrics, "check=\"" + shown + "\""},
		{"--print", printed.out, printedUrl},
		{"runtime copy", readFile(root + "/run/config.toml"), printedUrl},
	};
	for (const auto &place : places) {
		EXPECT_NE(place.text.find(place.shows), std::string::npos) << place.what << ":\n" << place.text;
		for (const char *secret : {"pa55w0rd", "t0k3n"})
			EXPECT_EQ(place.text.find(secret), std::string::npos) << secret << " in " << place.what << ":\n" << place.text;
	}
}

TEST_F(Probes, AProcessIsMatchedByItsWholeNameNeverByItsFirstBytesNorTheWatcher)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "Linux's names of processes";
	ASSERT_EQ(tool({"enable"}).status, 0);
	ASSERT_EQ(sim({"answer", "markActive", "2"}).status, 0);
	// A name longer than the kernel keeps (15 bytes), through a link, so
	// that only its command line has it whole.
	std::string longName = "pwprobe-long-" + std::to_string(getpid());
	ASSERT_EQ(symlink("/bin/sleep", (root + "/" + longName).c_str()), 0);
	ASSERT_GT(spawn({root + "/" + longName, "1000"}), 0);
	// The watcher itself, under a name of its own.
	std::string self = "pwself-" + std::to_string(getpid());
	ASSERT_EQ(symlink(toolPath().c_str(), (root + "/" + self).c_str()), 0);
	struct {
		std::string name;
		bool runs;
		bool unwrapped;   // the watcher is the tool, not a program it runs under
	} rows[] = {
		{longName, true, false},
		{longName.substr(0, 15), false, false},
		{self, false, true},
	};
	for (const auto &row : rows) {
		if (row.unwrapped && toolIsWrapped())
			continue;
		RunSpec setup = watching({"--interval", "300ms", "--timeout", "1500ms", "--window", "5s", "--start-timeout",
			"2s", "--process", row.name});
		RunResult r = row.unwrapped ? runProgram(root + "/" + self, setup) : runTool(setup);
		EXPECT_EQ(r.status, row.runs ? 2 : 106) << row.name << ": " << r.out;
	}
}

TEST_F(Probes, ANameIsTriedAtAllItsAddressesSoOneThatNeverAnswersFailsNothing)
{
	const char *wrapper = "/usr/lib/" MULTIARCH "/libnss_wrapper.so";
	if (windowsBuild() || emulatedBuild() || access(wrapper, R_OK) != 0)
		GTEST_SKIP() << "a name of the test's own needs nss_wrapper (apt-get install libnss-wrapper)";
	ASSERT_EQ(tool({"enable"}).status, 0);
	ASSERT_EQ(sim({"answer", "markActive", "2"}).status, 0);
	// The name's first address takes connections and never answers them:
	// a listener whose queue is full drops what comes. Its second is the
	// server's.
	int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(webPort));
	inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
	ASSERT_EQ(bind(silent, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
	ASSERT_EQ(listen(silent, 0), 0);
	std::vector<int> queued;
	for (int i = 0; i < 3; i++) {
		queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
		connect(queued.back(), reinterpret_cast<struct sockaddr *>(&address), sizeof address);
	}
	writeFile(root + "/hosts", "127.0.0.2 pw-twice\n127.0.0.1 pw-twice\n");
	RunSpec setup = watching({"--interval", "300ms", "--timeout", "1500ms", "--window", "5s", "--start-timeout", "2s",
		"--tcp", "pw-twice:" + std::to_string(webPort)});
	setup.env.insert(setup.env.end(), {std::string("LD_PRELOAD=") + wrapper, "NSS_WRAPPER_HOSTS=" + root + "/hosts",
		"NSS_WRAPPER_PASSWD=/etc/passwd", "NSS_WRAPPER_GROUP=/etc/group"});
	// A sanitized tool takes a library preloaded before its runtime.
	const char *asan = getenv("ASAN_OPTIONS");
	setup.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
	RunResult r = runTool(setup);
	EXPECT_EQ(r.status, 2) << "the first address took the whole timeout: " << r.out;
	for (int fd : queued)
		close(fd);
	close(silent);
}

TEST_F(Probes, StoppedWhileAProbeHangsItStopsInOrderWithoutWaitingForIt)
{
	if (windowsBuild() || emulatedBuild())
		GTEST_SKIP() << "SIGTERM, and libcurl of this processor";
	ASSERT_EQ(tool({"enable"}).status, 0);
	Session watch;
	ASSERT_TRUE(startTool(&watch, watching({"--interval", "1s", "--timeout", "20s", "--http", url("/slow")})));
	for (int i = 0; i < 6000 && slowAsked.load() == 0; i++)
		usleep(10000);
	ASSERT_GT(slowAsked.load(), 0);
	// The probe, blocked inside libcurl for 20 s more, is not waited for;
	// the process ends with its thread still in there (under valgrind, an
	// error at that end would be status 99).
	RunResult r = stop(&watch);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(said(r.out).back(), "watch: stopping: heartbeats stop; the platform will see them stop (see --enable)");
}

} // namespace
