// The metrics file's text: what the collector would take wrongly, or not
// at all, if it were off by a character.
#include "core/metrics.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
