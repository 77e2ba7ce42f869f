// The running watcher's status, as a file in its runtime directory that
// `pulsewarden status` reads: replaced whole at each change and each tick,
// so that an answer never needs the watcher itself, which may be wedged.
// TOML, written here and read with toml++; its readers are the status
// command and anyone's script, through that command's --json.
#pragma once

#include "watch_state.h"
#include "watch_options.h"

#include <cstddef>
#include <cstdint>

enum : int { resultsKept = 20, resetsShown = 5 };

enum ResultKind { resultPass, resultFail, resultTimeout };

// One run of a part, as a person reads it back.
struct PartResult {
	double atS;           // Unix time it ended
	ResultKind result;
	double durationS;
	char line[210];       // how it failed, or the first line it printed; credentials hidden
};

struct PartHistory {
	PartResult results[resultsKept];  // newest last
	int count;
	char name[300];       // as the part's lines name it
};

struct WatchStatus {
	long pid;
	char processStart[32]; // when the process started, as the system tells it; "": not known
	char state[16];       // starting, healthy, failing, paused, held; stopped, once it has ended
	double sinceS;        // Unix time the state began
	double updatedS;      // Unix time this was written
	int failures;         // checks failed in a row
	int passes;           // passed in a row
	int fall, rise, needResetAfter;
	double intervalS;
	double nextCheckS;    // 0: none due (stopping, the library awaited)
	double lastHeartbeatS; // 0: none yet
	bool resetRequested;  // this watcher's appStateNeedReset stands
	char monitoring[8];   // on, off, as last seen
	char config[1024];    // the configuration's file, or "command line"
	char summary[512];    // the line STATUS= carries
	char unchecked[600];  // why nothing is being checked, for the watcher's own fault; "": checks run
	long long resetsTotal;  // the platform's resets concluded, in every boot
	int resetCount;
	struct {
		double atS;
		char why[210];
	} resets[resetsShown];  // the last ones, newest last
	int partCount;
	PartHistory parts[maxProbes + 1];
};

// A run added to its part's results; the oldest goes once there are
// resultsKept. Its line is made one printable line, credentials hidden.
void addResult(PartHistory *part, double atS, ResultKind result, double durationS, const char *line);

// "https://user:secret@host/x" as "https://user@host/x", wherever a URL
// stands in the text; in place.
void hideCredentials(char *text);

// The file's text. False when it does not fit.
bool formatStatusFile(const WatchStatus &status, char *text, size_t size);
// Reads it back. False, with why, when it is not a status this watcher
// writes (another version, cut short, not TOML).
bool parseStatusFile(const char *text, size_t length, WatchStatus *status, char *why, size_t size);
