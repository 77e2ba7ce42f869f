// The metrics file's text: what the collector would take wrongly, or not
// at all, if it were off by a character.
#include "core/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string formatted(const WatchOptions &o, WatchState state, const WatchFigures &f, size_t size = 1 << 16)
{
	std::string text(size, '\0');
	if (!formatMetrics(o, state, f, 1796700000.5, "1.0.0", text.data(), size))
		return "(does not fit)";
	return text.c_str();
}

bool has(const std::string &text, const std::string &line)
{
	return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, LabelsAreEscapedAndEachPartNamedAsGiven)
{
	char weird[] = "C:\\checks\\say \"hi\"\nnow";
	char *check[] = {weird, nullptr};
	WatchOptions o = {};
	o.probeCount = 3;
	o.probes[0] = Probe{probeHttp, "http://watch:s3cret@127.0.0.1:8080/health"};
	o.probes[1] = Probe{probeTcp, "[::1]:5432"};
	o.probes[2] = Probe{probeFile, "/run/app/\xe9t\xc3\xa9\xed\xa0\x80\xf0\x9f\x92\x93"};
	o.check = check;
	WatchFigures f = {};
	countRun(&f, 0, true, false, 1500000);
	countRun(&f, 1, false, true, 3000000000);
	countRun(&f, 3, false, false, 0);
	std::string text = formatted(o, stateFailing, f);
	const char *const lines[] = {
		"pulsewarden_watch_state{state=\"failing\"} 1",
		"pulsewarden_watch_state{state=\"healthy\"} 0",
		"pulsewarden_check_up{check=\"http://watch@127.0.0.1:8080/health\"} 1",
		"pulsewarden_check_duration_seconds{check=\"http://watch@127.0.0.1:8080/health\"} 0.001500",
		"pulsewarden_checks_total{check=\"tcp:[::1]:5432\",result=\"timeout\"} 1",
		"pulsewarden_check_up{check=\"C:\\\\checks\\\\say \\\"hi\\\"\\nnow\"} 0",
		"pulsewarden_checks_total{check=\"C:\\\\checks\\\\say \\\"hi\\\"\\nnow\",result=\"fail\"} 1",
		// Not run yet: counted from 0, no last run to speak of.
		// Each byte that is not UTF-8 replaced (a lone Latin-1 byte, a surrogate's three), the rest kept.
		"pulsewarden_checks_total{check=\"file:/run/app/\xef\xbf\xbdt\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xf0\x9f\x92\x93\",result=\"pass\"} 0",
		"pulsewarden_last_update_timestamp_seconds 1796700000.500",
		"pulsewarden_build_info{version=\"1.0.0\"} 1",
		"# TYPE pulsewarden_checks_total counter",
	};
	for (const char *line : lines)
		EXPECT_TRUE(has(text, line)) << line << "\nin:\n" << text;
	EXPECT_EQ(text.find("pulsewarden_check_up{check=\"file:"), std::string::npos);
	EXPECT_EQ(text.find("pulsewarden_last_heartbeat_timestamp_seconds 0"), std::string::npos);
	EXPECT_EQ(text.back(), '\n');
	EXPECT_EQ(formatted(o, stateFailing, f, 2000), "(does not fit)");
}

// A reload: each part of the configuration applied is the series it was,
// by its label (the check program by its whole command), or a new one;
// the figures follow, and a removed part's go with it.
TEST(Metrics, AReloadKeepsEachPartsSeriesAndDropsTheRemoved)
{
	char program[] = "/usr/local/bin/check";
	char deep[] = "--deep";
	char shallow[] = "--shallow";
	char *deepCheck[] = {program, deep, nullptr};
	char *shallowCheck[] = {program, shallow, nullptr};
	WatchOptions before = {};
	before.probeCount = 2;
	before.probes[0] = Probe{probeHttp, "http://u:old@a/health"};
	before.probes[1] = Probe{probeTcp, "db:5432"};
	before.check = deepCheck;
	const struct {
		std::vector<Probe> probes;
		char **check;
		std::vector<int> from;
	} rows[] = {
		// The same parts in another order, one added.
		{{Probe{probeFile, "/run/a"}, Probe{probeTcp, "db:5432"}, Probe{probeHttp, "http://u:old@a/health"}}, deepCheck,
			{-1, 1, 0, 2}},
		// Its password changed: the same series, which never shows it.
		{{Probe{probeHttp, "http://u:new@a/health"}}, deepCheck, {0, 2}},
		{{Probe{probeHttp, "http://v:old@a/health"}}, deepCheck, {-1, 2}},
		// The same program with other arguments is another check.
		{{Probe{probeTcp, "db:5432"}}, shallowCheck, {1, -1}},
		{{Probe{probeTcp, "db:5433"}}, nullptr, {-1}},
	};
	for (const auto &row : rows) {
		WatchOptions after = {};
		after.probeCount = static_cast<int>(row.probes.size());
		for (size_t i = 0; i < row.probes.size(); i++)
			after.probes[i] = row.probes[i];
		after.check = row.check;
		int from[maxProbes + 1];
		matchParts(before, after, from);
		EXPECT_EQ(std::vector<int>(from, from + row.from.size()), row.from) << row.probes[0].target;
		WatchFigures f = {};
		for (int part = 0; part < 3; part++)
			countRun(&f, part, true, false, 1000000 * (part + 1));
		regroupFigures(&f, after, from);
		for (size_t i = 0; i < row.from.size(); i++) {
			uint64_t expected = row.from[i] < 0 ? 0 : 1;
			EXPECT_EQ(f.parts[i].passes, expected) << i;
			if (row.from[i] >= 0) {
				EXPECT_EQ(f.parts[i].durationNs, 1000000 * (row.from[i] + 1)) << i;
			}
		}
		EXPECT_EQ(f.parts[row.from.size()].passes, 0u) << "a removed part's figures stay";
	}
}

}  // namespace
