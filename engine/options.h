// The options file "options.hpx": five lines, read at the start of every
// update, never written. Values are whole lines of any length, without their
// line end; in lines 3 to 5 the cent sign stands for a line feed (the byte
// 0xA2, or C2 A2 in a UTF-8 site). There is
// no comment syntax, quoting or trimming, and nothing after line five counts.
#pragma once

#include "engine/error_box.h"
#include "engine/option_value.h"
#include "engine/site_files.h"

struct Options {
    OptionValue pagePath;
    OptionValue paragraphBreak;
    OptionValue beforeHeadline;
    OptionValue afterHeadline;
    OptionValue afterEntry;
};

struct Run;
class SiteFolder;

// Reads the five values of the options file of `site` as they stand into
// `run.options` and empties the
// run's pieces. Gives the failure, if any. The open options file then
// carries the site lock (see run.h): until the run lets go, no other copy
// of the program can update the same site.
RunError ReadOptions(Run& run, const SiteFolder& site);

// Turns the line feed markers of lines 3 to 5 into line feeds, once the
// site's encoding is known.
void ReplaceOptionMarkers(Options& options, PageEncoding encoding);
