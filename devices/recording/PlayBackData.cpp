#include "PlayBackData.h"

#include "instruments/timing/TimeSource.h"
#include "instruments/gps/Gps.h"
#include "platform/DataFileIndex.h"
#include "platform/Format.h"
#include "platform/MailboxTable.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string_view>
#include <thread>

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next blank-separated word of the text (empty at its end).
std::string_view NextWord(std::string_view& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::size_t j = i;
    while (j < text.size() && !IsBlank(text[j]))
        ++j;
    std::string_view word = text.substr(i, j - i);
    text.remove_prefix(j);
    return word;
}

// Leading sign and digits as %d reads them; false when there are none.
bool ParseIntWord(std::string_view word, int& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    if (i >= word.size() || word[i] < '0' || word[i] > '9')
        return false;
    long long v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        v = std::min(v * 10 + (word[i] - '0'), 2147483647LL);
    value = static_cast<int>(negative ? -v : v);
    return true;
}

bool RecordBefore(const PlaybackRecord& a, const PlaybackRecord& b)
{
    if (a.instant != b.instant)
        return a.instant < b.instant;
    // Equal stamps keep each file's own order, so no device sees its lines reversed.
    if (a.fileIndex != b.fileIndex)
        return a.fileIndex < b.fileIndex;
    return a.offset < b.offset;
}

// Records are sorted and merged in runs of this size, asking for a cancel in between.
constexpr std::size_t SORT_RUN = 1 << 15;

// How far a file's stamps may go back on the one before (the jitter of a
// clock) and still be read as the same hour.
constexpr double ORDER_SLACK_S = 1.0;

long OffsetAt(std::int64_t s)
{
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

// The zone's offsets (seconds east of UTC) under which some instant reads a
// given local time, the earliest instant's first; kept for one minute of
// readings, since a file's stamps come minute after minute.
class ReadingOffsets
{
public:
    // The instants (whole seconds) that read local, earliest first: 0, 1 or 2.
    int Instants(std::int64_t local, std::int64_t out[2])
    {
        const std::int64_t minute = local >= 0 ? local / 60 : (local - 59) / 60;
        if (minute != m_minute) {
            m_minute = minute;
            m_count = 0;
            // Every offset in force within half a day either side of the reading.
            m_before = OffsetAt(local - 50400);
            for (const long o : {m_before, OffsetAt(local), OffsetAt(local + 50400)}) {
                if (OffsetAt(local - o) != o || (m_count == 1 && m_offsets[0] == o) || m_count == 2)
                    continue;
                m_offsets[m_count++] = o;
            }
            if (m_count == 2 && m_offsets[0] < m_offsets[1])
                std::swap(m_offsets[0], m_offsets[1]);
        }
        for (int i = 0; i < m_count; ++i)
            out[i] = local - m_offsets[i];
        return m_count;
    }
    // The offset before a change, for a reading the change skipped.
    long Before() const { return m_before; }

private:
    std::int64_t m_minute = INT64_MIN;
    int m_count = 0;
    long m_offsets[2] = {0, 0};
    long m_before = 0;
};

// How long a file may go without a record and still be read as running on
// across a change of the zone.
constexpr double RUNS_ON_S = 600.0;
// How far before a line's START and after its STOP a record of the line may
// have been stamped: the writers take their time to start and to stop.
constexpr double LINE_SLACK_S = 60.0;
// Costs (seconds) this close tell nothing apart.
constexpr double SAME_COST_S = 1.0;
// The most ways of placing a line-number file's readings of repeated hours
// that are weighed against the survey's records.
constexpr std::size_t LINE_WAYS_LIMIT = 4096;

// The instants each record of a file may have been stamped at: the same but
// in an hour the zone repeats, where first lies in its first pass and second
// in its second.
struct Candidates
{
    std::vector<double> first, second;
    bool TwoWay(std::size_t i) const { return first[i] != second[i]; }
};

Candidates ReadingInstants(const std::vector<double>& local)
{
    Candidates c;
    c.first.resize(local.size());
    c.second.resize(local.size());
    ReadingOffsets zone;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const double whole = std::floor(local[i]);
        const double fraction = local[i] - whole;
        std::int64_t at[2] = {0, 0};
        const int n = zone.Instants(static_cast<std::int64_t>(whole), at);
        if (n == 0) {
            // A reading the clock skipped as it went on: as the hour before read.
            c.first[i] = c.second[i] = whole - static_cast<double>(zone.Before()) + fraction;
        } else {
            c.first[i] = static_cast<double>(at[0]) + fraction;
            c.second[i] = static_cast<double>(at[n - 1]) + fraction;
        }
    }
    return c;
}

// The instant the zone's offset changes between two instants that read alike.
double ChangeBetween(double first, double second)
{
    auto lo = static_cast<std::int64_t>(std::floor(first));
    auto hi = static_cast<std::int64_t>(std::ceil(second));
    const long before = OffsetAt(lo);
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (OffsetAt(mid) == before ? lo : hi) = mid;
    }
    return static_cast<double>(hi);
}

// A file's run of readings of one repeated hour: its records [begin, end),
// those from begin + split on in the second pass.
struct Run
{
    std::size_t begin = 0, end = 0;
    double change = 0.0; // the instant the second pass begins
    std::size_t split = 0;
    bool told = true;
    std::size_t Size() const { return end - begin; }
};

std::vector<Run> RepeatedRuns(const Candidates& c)
{
    std::vector<Run> runs;
    for (std::size_t i = 0; i < c.first.size(); ++i) {
        if (!c.TwoWay(i))
            continue;
        const double shift = c.second[i] - c.first[i];
        // Of the hour the run before repeats: the zone is asked once per change.
        const bool sameHour =
            !runs.empty() && c.first[i] < runs.back().change && c.first[i] >= runs.back().change - shift;
        if (sameHour && runs.back().end == i) {
            runs.back().end = i + 1;
            continue;
        }
        Run run;
        run.begin = i;
        run.end = i + 1;
        run.change = sameHour ? runs.back().change : ChangeBetween(c.first[i], c.second[i]);
        runs.push_back(run);
    }
    for (Run& run : runs)
        run.split = run.Size();
    return runs;
}

// What a way of placing records costs.
struct PlacingCost
{
    double back = 0.0;    // how far the clock would have gone back
    int outside = 0;      // records stamped outside every logged line
    double silence = 0.0; // how long a file would have gone without a record across the change
    void Add(const PlacingCost& o)
    {
        outside += o.outside;
        back += o.back;
        silence += o.silence;
    }
};

// The survey's logged lines, each widened by the slack of its records, merged.
class LoggedSpans
{
public:
    LoggedSpans(const std::vector<double>& instants, const std::vector<signed char>& kinds)
    {
        // As the line table pairs them: a START opens (a later one in its place),
        // a STOP closes an open one; a line never stopped runs to the end. A
        // STOP before its START, as placed, spans nothing.
        double open = std::nan("");
        for (std::size_t i = 0; i < instants.size() && i < kinds.size(); ++i) {
            if (kinds[i] > 0) {
                open = instants[i];
            } else if (kinds[i] < 0 && !std::isnan(open)) {
                if (instants[i] >= open)
                    m_spans.emplace_back(open - LINE_SLACK_S, instants[i] + LINE_SLACK_S);
                open = std::nan("");
            }
        }
        if (!std::isnan(open))
            m_spans.emplace_back(open - LINE_SLACK_S, std::numeric_limits<double>::infinity());
        std::sort(m_spans.begin(), m_spans.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto& span : m_spans) {
            if (!merged.empty() && span.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        m_spans.swap(merged);
    }
    bool Covers(double t) const
    {
        const auto it = std::upper_bound(m_spans.begin(), m_spans.end(),
                                         std::make_pair(t, std::numeric_limits<double>::infinity()));
        return it != m_spans.begin() && std::prev(it)->second >= t;
    }
    // How many of the sorted instants lie in no span.
    std::size_t Outside(const std::vector<double>& sorted) const
    {
        std::size_t inside = 0;
        for (const auto& [from, to] : m_spans)
            inside += static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), to) -
                                               std::lower_bound(sorted.begin(), sorted.end(), from));
        return sorted.size() - inside;
    }

private:
    std::vector<std::pair<double, double>> m_spans;
};

// Where a run splits, given the instants of its file's records just before
// and after it (NaN for none) and the survey's logged lines (null when not
// known): the least going back, then the fewest records outside a line, then
// the least silence across the change, then the most in the first pass. It is
// told when one way is left, or when one way runs on across the change and
// every other way pauses.
PlacingCost ChooseSplit(Run& run, const Candidates& c, double before, double after, const LoggedSpans* lines)
{
    const std::size_t m = run.Size();
    auto a = [&](std::size_t i) { return c.first[run.begin + i]; };
    auto b = [&](std::size_t i) { return c.second[run.begin + i]; };
    auto back = [](double x, double y) { return x - y > ORDER_SLACK_S ? x - y : 0.0; };
    auto across = [&](double x, double y) { return x < run.change && y >= run.change ? y - x : 0.0; };
    // Split k: records 0 .. k-1 in the first pass, k .. m-1 in the second.
    std::vector<double> backFirst(m + 1, 0.0), backSecond(m + 1, 0.0);
    std::vector<int> outFirst(m + 1, 0), outSecond(m + 1, 0);
    for (std::size_t i = 0; i < m; ++i) {
        backFirst[i + 1] = backFirst[i] + (i > 0 ? back(a(i - 1), a(i)) : 0.0);
        outFirst[i + 1] = outFirst[i] + (lines && !lines->Covers(a(i)) ? 1 : 0);
    }
    for (std::size_t i = m; i-- > 0;) {
        backSecond[i] = backSecond[i + 1] + (i + 1 < m ? back(b(i), b(i + 1)) : 0.0);
        outSecond[i] = outSecond[i + 1] + (lines && !lines->Covers(b(i)) ? 1 : 0);
    }
    std::vector<PlacingCost> cost(m + 1);
    for (std::size_t k = 0; k <= m; ++k) {
        PlacingCost& s = cost[k];
        s.outside = outFirst[k] + outSecond[k];
        s.back = backFirst[k] + backSecond[k];
        auto pair = [&](double x, double y) {
            s.back += back(x, y);
            s.silence += across(x, y);
        };
        if (k > 0 && k < m)
            pair(a(k - 1), b(k));
        if (!std::isnan(before))
            pair(before, k > 0 ? a(0) : b(0));
        if (!std::isnan(after))
            pair(k < m ? b(m - 1) : a(m - 1), after);
    }
    double leastBack = std::numeric_limits<double>::infinity();
    for (const PlacingCost& s : cost)
        leastBack = std::min(leastBack, s.back);
    int leastOutside = INT_MAX;
    for (const PlacingCost& s : cost)
        if (s.back <= leastBack + SAME_COST_S)
            leastOutside = std::min(leastOutside, s.outside);
    std::vector<std::size_t> ways;
    for (std::size_t k = m + 1; k-- > 0;)
        if (cost[k].back <= leastBack + SAME_COST_S && cost[k].outside == leastOutside)
            ways.push_back(k);
    std::size_t best = ways.front();
    for (std::size_t k : ways)
        if (cost[k].silence < cost[best].silence - SAME_COST_S)
            best = k;
    run.split = best;
    run.told = ways.size() == 1 || (cost[best].silence <= RUNS_ON_S &&
                                    std::all_of(ways.begin(), ways.end(), [&](std::size_t k) {
                                        return k == best || cost[k].silence > RUNS_ON_S;
                                    }));
    return cost[best];
}

// Places a file's runs in turn, each after what the run before it left.
PlacingCost PlaceRuns(const Candidates& c, std::vector<Run>& runs, const LoggedSpans* lines)
{
    PlacingCost total;
    const Run* previous = nullptr;
    for (Run& run : runs) {
        double before = std::nan(""), after = std::nan("");
        if (run.begin > 0) {
            const std::size_t p = run.begin - 1;
            before = previous && previous->end == run.begin && p >= previous->begin + previous->split ? c.second[p]
                                                                                                        : c.first[p];
        }
        if (run.end < c.first.size() && !c.TwoWay(run.end))
            after = c.first[run.end];
        total.Add(ChooseSplit(run, c, before, after, lines));
        previous = &run;
    }
    return total;
}

std::vector<double> PlacedInstants(const Candidates& c, const std::vector<Run>& runs)
{
    std::vector<double> out(c.first);
    for (const Run& run : runs)
        for (std::size_t i = run.begin + run.split; i < run.end; ++i)
            out[i] = c.second[i];
    return out;
}

// The first instant at or after t (infinity for none) and the last at or
// before it (minus infinity), of two sorted lists.
double FirstFrom(const std::vector<double>& x, const std::vector<double>& y, double t)
{
    double best = std::numeric_limits<double>::infinity();
    for (const std::vector<double>* v : {&x, &y}) {
        const auto it = std::lower_bound(v->begin(), v->end(), t);
        if (it != v->end())
            best = std::min(best, *it);
    }
    return best;
}
double LastUpTo(const std::vector<double>& x, const std::vector<double>& y, double t)
{
    double best = -std::numeric_limits<double>::infinity();
    for (const std::vector<double>* v : {&x, &y}) {
        const auto it = std::upper_bound(v->begin(), v->end(), t);
        if (it != v->begin())
            best = std::max(best, *std::prev(it));
    }
    return best;
}

// How long the lines whose START or STOP is a reading of a repeated hour
// logged without a record at that end: the devices record from a START to its
// STOP. fixed and placed are the records' instants, sorted.
double EmptyLineEnds(const std::vector<double>& line, const std::vector<signed char>& kinds,
                     const std::vector<bool>& twoWay, const std::vector<double>& fixed,
                     const std::vector<double>& placed)
{
    double empty = 0.0;
    std::size_t open = line.size();
    for (std::size_t i = 0; i < line.size() && i < kinds.size(); ++i) {
        if (kinds[i] > 0) {
            open = i;
        } else if (kinds[i] < 0 && open < line.size()) {
            const double start = line[open], stop = line[i];
            if (stop >= start && (twoWay[open] || twoWay[i])) {
                const double first = FirstFrom(fixed, placed, start - LINE_SLACK_S);
                const double last = LastUpTo(fixed, placed, stop + LINE_SLACK_S);
                if (first > stop || last < start)
                    empty += stop - start;
                else
                    empty += (twoWay[open] ? std::max(0.0, first - start) : 0.0) +
                             (twoWay[i] ? std::max(0.0, stop - last) : 0.0);
            }
            open = line.size();
        }
    }
    return empty;
}

} // namespace

std::vector<std::vector<double>> DecideSurveyInstants(const std::vector<std::vector<double>>& local, int lineFile,
                                                      const std::vector<signed char>& lineKinds,
                                                      std::vector<UndecidedReadings>* undecided, bool* repeated)
{
    const std::size_t files = local.size();
    std::vector<Candidates> candidates(files);
    std::vector<std::vector<Run>> runs(files);
    bool any = false;
    for (std::size_t f = 0; f < files; ++f) {
        candidates[f] = ReadingInstants(local[f]);
        runs[f] = RepeatedRuns(candidates[f]);
        any = any || !runs[f].empty();
    }
    if (undecided)
        undecided->clear();
    if (repeated)
        *repeated = any;
    std::vector<std::vector<double>> out(files);
    if (!any) {
        for (std::size_t f = 0; f < files; ++f)
            out[f] = std::move(candidates[f].first);
        return out;
    }
    const bool withLines = lineFile >= 0 && static_cast<std::size_t>(lineFile) < files;
    if (!withLines) {
        for (std::size_t f = 0; f < files; ++f)
            PlaceRuns(candidates[f], runs[f], nullptr);
    } else {
        const auto lf = static_cast<std::size_t>(lineFile);
        const Candidates& lineC = candidates[lf];
        std::vector<Run>& lineRuns = runs[lf];
        std::vector<bool> lineTwoWay(lineC.first.size());
        for (std::size_t i = 0; i < lineTwoWay.size(); ++i)
            lineTwoWay[i] = lineC.TwoWay(i);
        // The records no run holds, sorted: the same however the runs split.
        std::vector<double> fixed;
        for (std::size_t f = 0; f < files; ++f)
            if (f != lf)
                for (std::size_t i = 0; i < candidates[f].first.size(); ++i)
                    if (!candidates[f].TwoWay(i))
                        fixed.push_back(candidates[f].first[i]);
        std::sort(fixed.begin(), fixed.end());

        // Every way of splitting the line file's runs, weighed with the survey's
        // records placed to suit it; too many ways: its own order alone.
        std::size_t ways = 1;
        for (const Run& run : lineRuns)
            ways = ways > LINE_WAYS_LIMIT ? ways : ways * (run.Size() + 1);
        if (ways > LINE_WAYS_LIMIT) {
            PlaceRuns(lineC, lineRuns, nullptr);
            ways = 1;
        }
        struct Way
        {
            std::vector<std::size_t> splits;
            std::vector<std::vector<Run>> runs;
            PlacingCost cost;
            double empty = 0.0;
        };
        std::vector<Way> weighed;
        for (std::size_t w = 0; w < ways; ++w) {
            Way way;
            std::size_t rest = w;
            for (Run& run : lineRuns) {
                if (ways > 1) {
                    // The first way has every reading in its first pass.
                    run.split = run.Size() - rest % (run.Size() + 1);
                    rest /= run.Size() + 1;
                }
                way.splits.push_back(run.split);
            }
            const std::vector<double> line = PlacedInstants(lineC, lineRuns);
            const LoggedSpans spans(line, lineKinds);
            way.cost.outside = static_cast<int>(spans.Outside(fixed));
            std::vector<double> placed;
            way.runs = runs;
            for (std::size_t f = 0; f < files; ++f) {
                if (f == lf)
                    continue;
                way.cost.Add(PlaceRuns(candidates[f], way.runs[f], &spans));
                for (const Run& run : way.runs[f])
                    for (std::size_t i = run.begin; i < run.end; ++i)
                        placed.push_back(i < run.begin + run.split ? candidates[f].first[i] : candidates[f].second[i]);
            }
            for (std::size_t i = 1; i < line.size(); ++i)
                way.cost.back += line[i - 1] - line[i] > ORDER_SLACK_S ? line[i - 1] - line[i] : 0.0;
            std::sort(placed.begin(), placed.end());
            way.empty = EmptyLineEnds(line, lineKinds, lineTwoWay, fixed, placed);
            weighed.push_back(std::move(way));
        }
        // As for a file's run: the least going back, the fewest records outside
        // a line, then the lines whose ends meet their records.
        double leastBack = std::numeric_limits<double>::infinity();
        for (const Way& way : weighed)
            leastBack = std::min(leastBack, way.cost.back);
        int leastOutside = INT_MAX;
        for (const Way& way : weighed)
            if (way.cost.back <= leastBack + SAME_COST_S)
                leastOutside = std::min(leastOutside, way.cost.outside);
        std::vector<const Way*> tied;
        for (const Way& way : weighed)
            if (way.cost.back <= leastBack + SAME_COST_S && way.cost.outside == leastOutside)
                tied.push_back(&way);
        const Way* best = tied.front();
        for (const Way* way : tied)
            if (way->empty < best->empty - SAME_COST_S ||
                (std::fabs(way->empty - best->empty) <= SAME_COST_S &&
                 way->cost.silence < best->cost.silence - SAME_COST_S))
                best = way;
        const bool told = tied.size() == 1 ||
                          (best->empty <= RUNS_ON_S && std::all_of(tied.begin(), tied.end(), [&](const Way* way) {
                               return way == best || way->empty > RUNS_ON_S;
                           }));
        std::vector<Run> keptLineRuns = lineRuns;
        runs = best->runs;
        // A line placed more than one way leaves untold the runs it placed.
        for (const Way* way : tied)
            for (std::size_t f = 0; way != best && f < files; ++f)
                for (std::size_t j = 0; j < runs[f].size(); ++j)
                    if (way->runs[f][j].split != runs[f][j].split)
                        runs[f][j].told = false;
        runs[lf] = keptLineRuns;
        for (std::size_t j = 0; j < runs[lf].size(); ++j) {
            runs[lf][j].split = best->splits[j];
            runs[lf][j].told = ways == 1 ? runs[lf][j].told : told;
        }
    }
    for (std::size_t f = 0; f < files; ++f) {
        out[f] = PlacedInstants(candidates[f], runs[f]);
        if (!undecided)
            continue;
        for (const Run& run : runs[f])
            if (!run.told)
                undecided->push_back({static_cast<int>(f), static_cast<int>(run.Size()), local[f][run.begin],
                                      local[f][run.end - 1], static_cast<int>(run.split)});
    }
    return out;
}

std::vector<double> StampInstants(const std::vector<double>& local)
{
    return DecideSurveyInstants({local}, -1, {}).front();
}

int NearestRecord(const PlaybackRecord* records, int n, double t)
{
    if (!records || n <= 0)
        return 0;
    if (t > records[n - 1].instant)
        return n - 1;
    if (t <= records[0].instant)
        return 0;
    int lo = 0;
    int hi = n - 1;
    // instant(lo) < t <= instant(hi)
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (records[mid].instant < t)
            lo = mid;
        else
            hi = mid;
    }
    return t - records[lo].instant < records[hi].instant - t ? lo : hi;
}

namespace {

// One stamped record of a line-number file.
struct LineRecord
{
    signed char kind; // 1 START, -1 STOP, 0 neither
    int number;
    double layback, time;
};

bool ReadLineRecords(const std::string& path, std::vector<LineRecord>& records)
{
    records.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[DATA_LINE_BUFFER];
    while (std::fgets(buffer, DATA_LINE_READ + 1, file)) {
        double t = 0.0;
        if (!HasDateTime(buffer) || !ParseTimeDate(buffer, &t))
            continue;
        std::string_view rest(buffer);
        const std::string_view kind = NextWord(rest);
        NextWord(rest); // "LINE"
        int number = 0;
        if (!ParseIntWord(NextWord(rest), number))
            number = 0;
        const std::string_view next = NextWord(rest);
        double layback = 0.0;
        if (next.find('/') == std::string_view::npos) {
            layback = AtofC(next);
            if (!(layback >= 0.0))
                layback = 0.0;
        }
        const signed char which = kind == "START" ? 1 : kind == "STOP" ? -1 : 0;
        records.push_back({which, number, layback, t});
    }
    std::fclose(file);
    return true;
}

// The complete lines of a line-number file's records, each at its instant.
void BuildLines(const std::vector<LineRecord>& records, const std::vector<double>& instants,
                std::vector<PlaybackLine>& lines)
{
    lines.clear();
    PlaybackLine current;
    // A STOP with no START before it (written as a line was already stopped)
    // stops nothing: it makes no line.
    bool started = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LineRecord& r = records[i];
        if (r.kind > 0) {
            started = true;
            current.start = r.time;
            current.startInstant = instants[i];
        }
        if (!started)
            continue;
        current.number = r.number;
        current.firstRecord = current.lastRecord = 0;
        current.layback = r.layback;
        if (r.kind < 0) {
            current.stop = r.time;
            current.stopInstant = instants[i];
            lines.push_back(current);
            current = PlaybackLine();
            started = false;
        }
    }
}

std::vector<double> LineTimes(const std::vector<LineRecord>& records)
{
    std::vector<double> times;
    times.reserve(records.size());
    for (const LineRecord& r : records)
        times.push_back(r.time);
    return times;
}

} // namespace

bool ReadLineTable(const std::string& path, std::vector<PlaybackLine>& lines)
{
    lines.clear();
    std::vector<LineRecord> records;
    if (!ReadLineRecords(path, records))
        return false;
    // The records were written in turn: their order tells the instants of a repeated hour.
    BuildLines(records, StampInstants(LineTimes(records)), lines);
    return true;
}

CPlayBackData::CPlayBackData(int fileCapacity)
{
    Allocate(fileCapacity);
}

CPlayBackData::~CPlayBackData()
{
    Clear();
}

void CPlayBackData::Log(const std::string& text)
{
    TraceText("CPlayBackData: " + text + "\n");
}

void CPlayBackData::AddSpeedSample(double ratio)
{
    std::lock_guard lock(m_speedLock);
    m_speedMean = (m_speedSamples * m_speedMean + ratio) / (m_speedSamples + 1);
    ++m_speedSamples;
}

double CPlayBackData::GetSpeedMean() const
{
    std::lock_guard lock(m_speedLock);
    return m_speedMean;
}

void CPlayBackData::ResetSpeedMean()
{
    std::lock_guard lock(m_speedLock);
    m_speedSamples = 0;
}

int CPlayBackData::Allocate(int n)
{
    Clear();
    if (n < 0)
        n = 0;
    try {
        m_mailboxes.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        Log("Can not allocate basic space 1\n");
        return 0;
    }
    m_lastFeed.reset(new (std::nothrow) double[static_cast<std::size_t>(n) + 1]());
    if (!m_lastFeed) {
        Clear();
        Log("Can not allocate basic space 1a\n");
        return 0;
    }
    try {
        m_kinds.assign(static_cast<std::size_t>(n), 0);
        m_layouts.assign(static_cast<std::size_t>(n), DATA_RECORDS_LINES);
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 1b\n");
        return 0;
    }
    try {
        m_files.assign(static_cast<std::size_t>(n), nullptr);
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 2\n");
        return 0;
    }
    try {
        m_paths.assign(static_cast<std::size_t>(n), std::string());
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 3\n");
        return 0;
    }
    m_fileCapacity = n;
    return 1;
}

int CPlayBackData::AddFile(const std::string& path, int mailbox, int kind, DataRecordLayout layout)
{
    if (m_fileCount >= m_fileCapacity) {
        Log(Format("Can not add file: %s. No space allocated", path.c_str()));
        return 0;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        Log(Format("Can not open file: %s. Skiped", path.c_str()));
        return 0;
    }
    const auto i = static_cast<std::size_t>(m_fileCount);
    try {
        m_paths[i] = path;
    } catch (const std::bad_alloc&) {
        Log(Format("Can allocate name for: %s. Skiped", path.c_str()));
        std::fclose(file);
        return 0;
    }
    m_files[i] = file;
    m_mailboxes[i] = mailbox;
    m_kinds[i] = kind;
    m_layouts[i] = layout;
    m_lastFeed[i] = 0.0;
    ++m_fileCount;
    m_filesAdded = 1;
    return 1;
}

int CPlayBackData::SortRecords()
{
    if (!m_filesAdded)
        return 0;
    TraceText(Format("nFiles = %d\n", m_fileCount));
    // A cancel holds for the rest of the sort: a count cut short reads as an
    // empty file, and must not pass for a sorted survey without records.
    bool cancel = false;
    const CancelCheck cancelled = [this, &cancel] { return cancel || (cancel = m_cancelled && m_cancelled()); };
    std::size_t capacity = 0;
    m_records.clear();
    m_recordCount = 0;
    m_sorted = 0;
    for (int i = 0; i < m_fileCount; ++i)
        if (std::FILE* f = m_files[static_cast<std::size_t>(i)])
            capacity += static_cast<std::size_t>(
                std::max(0, CountDatedLines(f, cancelled, m_layouts[static_cast<std::size_t>(i)])));
    if (cancel)
        return 0;
    TraceText(Format("*** Start sorting %zu\n", capacity));
    try {
        m_records.resize(capacity);
    } catch (const std::bad_alloc&) {
        Log("Can not allocate memory for DATA array\n");
        Clear();
        return 0;
    }

    // Index every file in table order.
    char buffer[DATA_LINE_BUFFER];
    std::size_t n = 0;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(m_fileCount));
    for (int i = 0; i < m_fileCount; ++i) {
        std::FILE* f = m_files[static_cast<std::size_t>(i)];
        if (!f)
            continue;
        std::rewind(f);
        DataRecord record;
        while (n < capacity && ReadDataRecord(f, buffer, record, m_layouts[static_cast<std::size_t>(i)])) {
            double t = 0.0;
            if (!DataRecordTime(buffer, record, &t))
                continue;
            PlaybackRecord& r = m_records[n++];
            r.file = f;
            r.offset = record.offset;
            r.time = t;
            r.mailbox = m_mailboxes[static_cast<std::size_t>(i)];
            r.lastFeed = &m_lastFeed[static_cast<std::size_t>(i)];
            r.kind = m_kinds[static_cast<std::size_t>(i)];
            r.fileIndex = i;
            r.ordinal = static_cast<int>(times[static_cast<std::size_t>(i)].size());
            times[static_cast<std::size_t>(i)].push_back(t);
            if (cancelled()) {
                m_records.clear();
                return 0;
            }
        }
    }
    m_records.resize(n);
    m_recordCount = static_cast<int>(n);
    // A file's records are in the order they were stamped: that order tells
    // the instants of an hour the zone repeats, until the line file tells more.
    const std::vector<std::vector<double>> instants = DecideSurveyInstants(times, -1, {}, &m_undecided, &m_repeated);
    for (PlaybackRecord& r : m_records)
        r.instant = instants[static_cast<std::size_t>(r.fileIndex)][static_cast<std::size_t>(r.ordinal)];
    if (!SortTable(cancelled))
        return 0;
    m_sorted = 1;
    return 1;
}

bool CPlayBackData::SortTable(const std::function<bool()>& cancelled)
{
    // Sorted in runs that are merged pairwise: a cancel is asked between steps,
    // never inside a comparison, so the ordering stays consistent.
    const std::size_t n = m_records.size();
    for (std::size_t at = 0; at < n; at += SORT_RUN) {
        std::sort(m_records.begin() + static_cast<std::ptrdiff_t>(at),
                  m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + SORT_RUN)), RecordBefore);
        if (cancelled && cancelled())
            return false;
    }
    for (std::size_t width = SORT_RUN; width < n; width *= 2) {
        for (std::size_t at = 0; at + width < n; at += 2 * width) {
            const auto first = m_records.begin() + static_cast<std::ptrdiff_t>(at);
            std::inplace_merge(first, first + static_cast<std::ptrdiff_t>(width),
                               m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + 2 * width)),
                               RecordBefore);
            if (cancelled && cancelled())
                return false;
        }
    }
    return true;
}

int CPlayBackData::LoadLines(const std::string& path)
{
    if (m_recordCount <= 0)
        return -1;
    m_lines.clear();
    std::vector<LineRecord> lineRecords;
    if (!ReadLineRecords(path, lineRecords))
        return -1;
    m_linePath = path;
    bool lineRepeated = false;
    const std::vector<double> lineOwn =
        DecideSurveyInstants({LineTimes(lineRecords)}, -1, {}, nullptr, &lineRepeated).front();
    if (!m_sorted) {
        BuildLines(lineRecords, lineOwn, m_lines);
        return 0;
    }
    if (!m_repeated && !lineRepeated) {
        BuildLines(lineRecords, lineOwn, m_lines);
        MapLinesToRecords();
        return 1;
    }
    // The line file and the recorded files tell together where each reading
    // of an hour the zone repeats lies: the devices record only while a line
    // is logged. The line file goes last.
    const auto lineFile = static_cast<std::size_t>(m_fileCount);
    std::vector<std::vector<double>> times(lineFile + 1);
    for (const PlaybackRecord& r : m_records) {
        std::vector<double>& t = times[static_cast<std::size_t>(r.fileIndex)];
        if (t.size() <= static_cast<std::size_t>(r.ordinal))
            t.resize(static_cast<std::size_t>(r.ordinal) + 1);
        t[static_cast<std::size_t>(r.ordinal)] = r.time;
    }
    times[lineFile] = LineTimes(lineRecords);
    std::vector<signed char> kinds;
    for (const LineRecord& r : lineRecords)
        kinds.push_back(r.kind);
    const std::vector<std::vector<double>> instants =
        DecideSurveyInstants(times, static_cast<int>(lineFile), kinds, &m_undecided);
    for (UndecidedReadings& u : m_undecided)
        if (u.file == static_cast<int>(lineFile))
            u.file = -1;
    bool moved = false;
    for (PlaybackRecord& r : m_records) {
        const double t = instants[static_cast<std::size_t>(r.fileIndex)][static_cast<std::size_t>(r.ordinal)];
        moved = moved || t != r.instant;
        r.instant = t;
    }
    if (moved && !SortTable(m_cancelled)) {
        m_sorted = 0;
        return 0;
    }
    BuildLines(lineRecords, instants[lineFile], m_lines);
    MapLinesToRecords();
    return 1;
}

void CPlayBackData::MapLinesToRecords()
{
    const PlaybackRecord* r = m_records.data();
    const int n = m_recordCount;
    for (PlaybackLine& line : m_lines) {
        int first = NearestRecord(r, n, line.startInstant);
        if (r[first].instant < line.startInstant && first + 1 < n)
            ++first;
        int last = NearestRecord(r, n, line.stopInstant);
        if (r[last].instant > line.stopInstant && last > 0)
            --last;
        line.firstRecord = first;
        line.lastRecord = last;
    }
}

std::string CPlayBackData::UndecidedReadingsText() const
{
    if (m_undecided.empty())
        return {};
    std::string text = "Some records were stamped in the hour that the clock went through twice as daylight saving "
                       "ended, and nothing in the survey tells in which pass of that hour they were recorded:\n";
    for (const UndecidedReadings& u : m_undecided) {
        const std::string& path =
            u.file < 0 ? m_linePath : u.file < m_fileCount ? m_paths[static_cast<std::size_t>(u.file)] : m_linePath;
        const std::size_t slash = path.find_last_of('/');
        char fromTime[16], fromDate[16], toTime[16], toDate[16];
        FormatTimeDate(u.first, fromTime, fromDate);
        FormatTimeDate(u.last, toTime, toDate);
        const char* pass = u.firstPass == u.count ? "played in the first pass"
                           : u.firstPass == 0     ? "played in the second pass"
                                                  : "played partly in each pass";
        text += Format("%s: %d records, %s %s to %s, %s\n", slash == std::string::npos ? path.c_str()
                                                                                        : path.c_str() + slash + 1,
                       u.count, fromDate, fromTime, toTime, pass);
    }
    return text + "Their positions, and the lines they play in, may be an hour off.";
}

void CPlayBackData::AddWholeSurveyLine()
{
    if (!m_lines.empty() || m_recordCount <= 0)
        return;
    PlaybackLine line;
    line.number = 0;
    line.firstRecord = 0;
    line.lastRecord = m_recordCount - 1;
    line.start = m_records.front().time;
    line.stop = m_records.back().time;
    line.startInstant = m_records.front().instant;
    line.stopInstant = m_records.back().instant;
    m_lines.push_back(line);
}

int CPlayBackData::GetLineNumber(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].number : 0;
}

double CPlayBackData::GetLineLayback(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].layback : 0.0;
}

void CPlayBackData::CloseFileEntry(int i)
{
    if (i < 0 || i >= m_fileCount)
        return;
    const auto k = static_cast<std::size_t>(i);
    if (m_files[k])
        std::fclose(m_files[k]);
    m_files[k] = nullptr;
    m_paths[k].clear();
    m_mailboxes[k] = 0;
    // The records keep their old handle: forget it so nothing reads a closed file.
    for (PlaybackRecord& r : m_records)
        if (r.fileIndex == i)
            r.file = nullptr;
}

void CPlayBackData::Clear()
{
    for (std::FILE*& f : m_files)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
    m_records.clear();
    m_lines.clear();
    m_undecided.clear();
    m_repeated = false;
    m_linePath.clear();
    m_files.clear();
    m_mailboxes.clear();
    m_paths.clear();
    m_kinds.clear();
    m_layouts.clear();
    m_lastFeed.reset();
    m_fileCount = 0;
    m_fileCapacity = 0;
    m_filesAdded = 0;
    m_interpolatorFile = -1;
    m_recordCount = 0;
    m_sorted = 0;
}

void CPlayBackData::MarkPlayed(double wallMs, double instant, double next, double speed)
{
    std::lock_guard lock(m_playedLock);
    // Records fed within one millisecond are one moment to whatever was stamped
    // in it; and a clock set back leaves nothing marked after its new present.
    while (!m_played.empty() && m_played.back().wallMs >= wallMs)
        m_played.pop_back();
    m_played.push_back({wallMs, instant, std::max(instant, next), speed});
    if (m_played.size() > PLAYED_MARKS)
        m_played.pop_front();
}

void CPlayBackData::StandPlayed()
{
    const double now = Now();
    const double at = PlayedInstantAt(now);
    if (!std::isnan(at))
        MarkPlayed(now, at, at, 0.0);
}

double CPlayBackData::PlayedInstantAt(double wallMs) const
{
    std::lock_guard lock(m_playedLock);
    const auto after = std::upper_bound(m_played.begin(), m_played.end(), wallMs,
                                        [](double t, const PlayedMark& m) { return t < m.wallMs; });
    if (after == m_played.begin())
        return std::nan("");
    const PlayedMark& m = *std::prev(after);
    return std::min(m.instant + (wallMs - m.wallMs) / 1000.0 * m.speed, m.next);
}

void CPlayBackData::RequestStop()
{
    m_stop.store(1);
    m_stopSignal.Set();
}

void CPlayBackData::ClearStop()
{
    m_stop.store(0);
    m_stopSignal.Reset();
}

void CPlayBackData::Acknowledge()
{
    std::lock_guard lock(m_ackLock);
    m_ackSignal.Set();
}

double CPlayBackData::Now() const
{
    if (m_clock)
        return m_clock();
    TimeStamp stamp;
    GetTimeStamp(stamp);
    return static_cast<double>(stamp.time) * 1000.0 + stamp.millitm;
}

bool CPlayBackData::RunRange(int line, int start, int& first, int& last) const
{
    if (m_recordCount <= 0 || !m_sorted)
        return false;
    if (line >= 0 && line < GetLineCount()) {
        first = m_lines[static_cast<std::size_t>(line)].firstRecord;
        last = m_lines[static_cast<std::size_t>(line)].lastRecord;
    } else {
        first = 0;
        last = m_recordCount - 1;
    }
    first = std::clamp(first, 0, m_recordCount - 1);
    last = std::clamp(last, 0, m_recordCount - 1);
    if (start >= first && start <= last)
        first = start;
    return true;
}

bool CPlayBackData::ReadRecord(const PlaybackRecord& r, char* buffer, DataRecord& record) const
{
    buffer[0] = '\0';
    const auto k = static_cast<std::size_t>(r.fileIndex);
    const DataRecordLayout layout = k < m_layouts.size() ? m_layouts[k] : DATA_RECORDS_LINES;
    if (ReadDataRecordAt(r.file, r.offset, buffer, record, layout))
        return true;
    buffer[0] = '\0';
    return false;
}

int CPlayBackData::ReadRecordLine(const PlaybackRecord& r, char* buffer, bool strip) const
{
    DataRecord record;
    if (!ReadRecord(r, buffer, record))
        return 0;
    return strip ? StripRecordStamp(buffer, record) : record.length;
}

bool CPlayBackData::HasPositionTest() const { return m_isPosition || m_gps; }

bool CPlayBackData::IsPositionSentence(const char* line) const
{
    if (m_isPosition)
        return m_isPosition(line);
    return m_gps && m_gps->IsPositionSentence(line) != 0;
}

std::unique_ptr<char[]> CPlayBackData::BeginRun(int line, int start, int& first, int& last)
{
    if (!RunRange(line, start, first, last))
        return nullptr;
    m_runLine.store(line);
    ClearStop();
    for (int i = 0; i < m_fileCount; ++i)
        m_lastFeed[static_cast<std::size_t>(i)] = 0.0;
    return std::unique_ptr<char[]>(new (std::nothrow) char[DATA_LINE_BUFFER]);
}

void CPlayBackData::Play(int line, int start)
{
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    const int step = std::max(1, (last - first) / 50);
    int n = 0;
    int c = first;
    for (; c <= last && !m_stop.load(); ++c) {
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        if (c != first) {
            // Stamps hold whole milliseconds; their difference in seconds since
            // 1970 does not, and truncating 1.999999 would halve a pause.
            const double recordedMs =
                std::round((r.instant - m_records[static_cast<std::size_t>(c - 1)].instant) * 1000.0);
            // Read at every record: the speed slider acts on the running play.
            const double speed = m_speed.load();
            // Stamps weeks apart (or garbage) would not fit an int.
            const double wait = recordedMs / (speed > 0 ? speed : 1.0);
            const int d = wait >= static_cast<double>(INT_MAX)   ? INT_MAX
                          : wait <= static_cast<double>(INT_MIN) ? INT_MIN
                          : wait == wait                         ? static_cast<int>(wait)
                                                                 : 0;
            const double before = Now();
            Delay(d);
            const double elapsed = Now() - before;
            if (elapsed > 0)
                AddSpeedSample(recordedMs / elapsed);
            if (m_stop.load())
                break;
        }
        if (n % step == 0)
            OnPosition(c);
        OnRecord();
        const double now = Now();
        const double speed = m_speed.load();
        MarkPlayed(now, r.instant, c < last ? m_records[static_cast<std::size_t>(c + 1)].instant : r.instant,
                   speed > 0 ? speed : 1.0);
        const double gap = now - *r.lastFeed;
        if (gap < m_yieldThreshold)
            std::this_thread::yield();
        if (gap < m_minFeedInterval.load()) {
            std::this_thread::yield();
        } else {
            *r.lastFeed = now;
            const int length = ReadRecordLine(r, buffer.get(), r.fileIndex != m_interpolatorFile);
            if (length > 0 && r.mailbox)
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        ++n;
    }
    StandPlayed();
    OnFinished(c);
}

void CPlayBackData::Prime(int line, int start)
{
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    std::vector<char> delivered(static_cast<std::size_t>(m_fileCount), 0);
    int deliveredCount = 0;
    // Primed at once: the recording's time stands at the last record read.
    const double now = Now();
    for (int c = first; c <= last && !m_stop.load(); ++c) {
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        MarkPlayed(now, r.instant, r.instant, 0.0);
        const int length = ReadRecordLine(r, buffer.get(), r.fileIndex != m_interpolatorFile);
        const bool position = IsPositionSentence(buffer.get());
        bool skipped = false;
        if (r.mailbox && length > 0) {
            if (position && deliveredCount != m_fileCount - 1)
                skipped = true;
            else
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        // The GPS file has delivered once its position went: a course line
        // before it must not end the run without one.
        const bool gpsWithoutPosition = r.kind == PLAYBACK_KIND_GPS && HasPositionTest() && !position;
        if (!skipped && !gpsWithoutPosition && !delivered[static_cast<std::size_t>(r.fileIndex)]) {
            delivered[static_cast<std::size_t>(r.fileIndex)] = 1;
            if (++deliveredCount == m_fileCount)
                break;
        }
    }
}

void CPlayBackData::Reinterpolate(int line, int start)
{
    if (m_abort.load())
        return;
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    const int step = std::max(1, (last - first) / 50);

    m_ackSignal.Set();
    WakeAllMailboxes();
    SetMailboxTimeout(m_handshakeTimeoutMs);
    bool gps = false;
    int errors = 0;
    int n = 0;
    for (int c = first; c <= last && !m_stop.load(); ++c, ++n) {
        if (const int fault = ReinterpolationFault()) {
            m_abort.store(1);
            m_doneSignal.Reset();
            OnError(fault);
            break;
        }
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        if (r.kind == PLAYBACK_KIND_OTHER)
            continue;
        if (n % step == 0)
            OnPosition(c);
        DataRecord record;
        if (!ReadRecord(r, buffer.get(), record))
            continue;
        if (r.kind == PLAYBACK_KIND_GPS) {
            if (!IsPositionSentence(buffer.get()))
                continue;
            gps = true;
        }
        if (r.kind == PLAYBACK_KIND_GYRO) {
            const std::string_view text(buffer.get());
            if (text.size() < 6 || (text.substr(3, 3) != "HDT" && text.substr(3, 3) != "HDM"))
                continue;
        }
        const int length = r.fileIndex != m_interpolatorFile ? StripRecordStamp(buffer.get(), record) : record.length;
        // A record longer than a mailbox holds never reaches its device, so
        // nothing would ever say it was taken.
        if (!r.mailbox || length <= 0 || length > MAILBOX_CAPACITY || !gps)
            continue;
        const DWORD waited = CEvent::WaitAny({&m_ackSignal, &m_stopSignal}, DWORD(m_ackWaitMs));
        if (waited == WAIT_OBJECT_0 + 1)
            break;
        if (waited == WAIT_TIMEOUT) {
            ++errors;
            TraceText(Format("Sync error %d\nData: %s\n", errors, buffer.get()));
            if (errors >= m_maxSyncErrors) {
                m_abort.store(1);
                m_doneSignal.Reset();
                OnError(1);
                break;
            }
        }
        m_currentRecordInstant.store(r.instant);
        MailboxSend(r.mailbox, buffer.get(), length);
        std::this_thread::yield();
    }
    SetMailboxTimeout(0);
}
