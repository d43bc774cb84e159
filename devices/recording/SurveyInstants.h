#pragma once
// When, and in which logged line, each record of a survey was written.
//
// A record's stamp is a local time without its zone: in an hour the zone
// repeats as daylight saving ends it names two instants. And the PC clock can
// be set back (by hand, from the GPS) between runs or within one, so stamps of
// different moments repeat. What is sure is each file's own order: every file
// is appended in the order it was written. The line-number file's START and
// STOP records, in that order, give the survey's logged lines, and every
// record was written during one of them. From these, the records' instants,
// their lines and their order across files are decided here; what the files
// cannot tell is named.
//
// Pure functions over stamp times and line records, no I/O: any thread.
#include <cstdint>
#include <functional>
#include <vector>

// Readings the survey's files do not place for sure. file: the index of the
// file they are in; count: how many; first, last: their stamp times (local
// calendar). slot -1: readings of an hour the zone repeats, firstPass of them
// placed in its first pass (the rest in its second). slot 0 or more: readings
// a clock set back made repeat, which more than one logged line holds; they
// were placed in that line (slot).
struct UndecidedReadings
{
    int file = 0;
    int count = 0;
    double first = 0.0;
    double last = 0.0;
    int firstPass = 0;
    int slot = -1;
};

// Where one record goes.
struct RecordPlace
{
    double instant = 0.0; // seconds since 1970 UTC: when it was stamped
    // The logged line it was written in: the index of the line file's START
    // that opened it, in the order they were written (-1 before the first).
    // Without a line file every record is in slot 0.
    int slot = 0;
    // Times the clock went back within that line before it, as all the
    // survey's files together show.
    int sub = 0;
    double order = 0.0; // its instant, kept from going back within (slot, sub) of its file
    // No logged line holds its stamp: the line file cannot tell where it was
    // written (lines in another order than logged, a file edited by hand).
    bool outside = false;
};

// Records sort by (slot, sub, order) into the order they were written; records
// of one file keep theirs.
inline bool PlacedBefore(const RecordPlace& a, const RecordPlace& b)
{
    if (a.slot != b.slot)
        return a.slot < b.slot;
    if (a.sub != b.sub)
        return a.sub < b.sub;
    return a.order < b.order;
}

struct SurveyPlaces
{
    std::vector<std::vector<RecordPlace>> places; // per file, per record
    std::vector<UndecidedReadings> undecided;
    bool repeated = false;  // some reading was of an hour the zone repeats
    bool cancelled = false; // the cancel check answered yes: places are not set
};

// Each file's stamp times (seconds in the local calendar of the stamps), in
// the order they were written. lineFile: the index of the line-number file
// among them (-1 for none), lineKinds its records' kinds (1 START, -1 STOP, 0
// neither). Where a reading could be placed more than one way it goes where
// the clock went back least (beyond the steps back the line file shows
// between lines), then where the fewest records fall outside their logged
// line, then where the logged lines go least long without records; what is
// still more than one way lands in the first pass and in the earlier line,
// and is named in undecided.
//
// Cost: each way of reading the line file is weighed by one pass over every
// file's records, a few states each (the passes a reading may be in, the at
// most 6 lines that hold it, the 2 lines of the best ways so far). The line
// file's readings of a repeated hour are read in every way where a run of
// them holds at most 4 (16 ways), a longer run in a few ways (its own order,
// all in one pass, all in the other, a change at each of its steps back); at
// most 32 ways in all. Then the best way once more, with what every record's
// other states cost, and at most 4 ways that tie with it: some 40 passes over
// the survey's records at most. cancelled is asked after every 4096 states
// weighed.
SurveyPlaces PlaceSurveyRecords(const std::vector<std::vector<double>>& local, int lineFile,
                                const std::vector<signed char>& lineKinds,
                                const std::function<bool()>& cancelled = {});

// The instants alone.
std::vector<std::vector<double>> DecideSurveyInstants(const std::vector<std::vector<double>>& local, int lineFile,
                                                      const std::vector<signed char>& lineKinds,
                                                      std::vector<UndecidedReadings>* undecided = nullptr,
                                                      bool* repeated = nullptr);
// One file's instants, by its own readings alone.
std::vector<double> StampInstants(const std::vector<double>& local);
