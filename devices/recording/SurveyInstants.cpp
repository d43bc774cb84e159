#include "SurveyInstants.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// How far a file's stamps may go back on the one before (the jitter of a
// clock) and still be read as the clock going on.
constexpr double ORDER_SLACK_S = 1.0;
// How far before a line's START and after its STOP a record of the line may
// have been stamped: a line's first records may have waited for the writer.
constexpr double LINE_SLACK_S = 10.0;
// Costs this close tell nothing apart.
constexpr double SAME_BACK_S = 1.0;
constexpr double SAME_SILENCE_S = 10.0;
// Ways of reading the line file's repeated-hour readings that are weighed.
constexpr int ENUMERATED_READINGS = 4;
constexpr int MAX_WEIGHINGS = 32;
// Bounds on what one record may be: a damaged line file must not make a
// record's choices, and with them the cost, grow without end.
constexpr int MAX_LINES_PER_READING = 6;
constexpr std::size_t CARRIED_LINES = 2;
// The cancel check is asked once every this many records.
constexpr int CANCEL_EVERY = 4096;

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

// The instants a file's records may have been stamped at: the same but in an
// hour the zone repeats, where first lies in its first pass and second in its
// second.
struct Readings
{
    std::vector<double> first, second;
    std::size_t Size() const { return first.size(); }
    bool TwoWay(std::size_t i) const { return first[i] != second[i]; }
    double At(std::size_t i, int pass) const { return pass ? second[i] : first[i]; }
};

Readings ReadingInstants(const std::vector<double>& local)
{
    Readings r;
    r.first.resize(local.size());
    r.second.resize(local.size());
    ReadingOffsets zone;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const double whole = std::floor(local[i]);
        const double fraction = local[i] - whole;
        std::int64_t at[2] = {0, 0};
        const int n = std::isfinite(whole) ? zone.Instants(static_cast<std::int64_t>(whole), at) : 0;
        if (n == 0) {
            // A reading the clock skipped as it went on: as the hour before read.
            r.first[i] = r.second[i] = whole - static_cast<double>(zone.Before()) + fraction;
        } else {
            r.first[i] = static_cast<double>(at[0]) + fraction;
            r.second[i] = static_cast<double>(at[n - 1]) + fraction;
        }
    }
    return r;
}

// How long a file may go between records without that counting as silence:
// a few of its usual gaps.
double Allowance(const std::vector<double>& local)
{
    std::vector<double> gaps;
    gaps.reserve(local.size());
    for (std::size_t i = 1; i < local.size(); ++i)
        if (local[i] > local[i - 1])
            gaps.push_back(local[i] - local[i - 1]);
    if (gaps.empty())
        return 2.0;
    const auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), mid, gaps.end());
    return std::clamp(3.0 * *mid, 2.0, 120.0);
}

// What a way of placing records costs, weighed in this order.
struct Cost
{
    double back = 0.0;    // how far the clock went back, beyond what the line file shows between lines
    int outside = 0;      // records outside the logged line they are in
    double silence = 0.0; // how long logged lines went without a record of a file logging in them
    Cost& operator+=(const Cost& o)
    {
        back += o.back;
        outside += o.outside;
        silence += o.silence;
        return *this;
    }
    friend Cost operator+(Cost a, const Cost& b) { return a += b; }
};

constexpr double ROUNDING_S = 1e-6;

bool Better(const Cost& x, const Cost& y)
{
    if (std::fabs(x.back - y.back) > ROUNDING_S)
        return x.back < y.back;
    if (x.outside != y.outside)
        return x.outside < y.outside;
    return x.silence < y.silence - ROUNDING_S;
}

// alt tells against best: it is worse by more than the noise of the stamps.
bool ClearlyWorse(const Cost& alt, const Cost& best)
{
    if (alt.back > best.back + SAME_BACK_S)
        return true;
    if (alt.back < best.back - SAME_BACK_S)
        return false;
    if (alt.outside != best.outside)
        return alt.outside > best.outside;
    return alt.silence > best.silence + SAME_SILENCE_S;
}

const Cost NONE{INF, INT_MAX / 4, INF};

// The survey's logged lines, by slot: a START opens one, its STOP closes it.
class LoggedLines
{
public:
    struct Span
    {
        double start = -INF, end = INF;
        bool closed = false; // ended by its STOP: silence up to it counts
        // How far the line file's own records had gone back by its START, and
        // by its last record: the clock was set back between lines there.
        double backAtStart = 0.0, backAtEnd = 0.0;
    };

    // Every record in one line that never ends: without a line file.
    LoggedLines() { m_spans.push_back({}); Index(); }
    // From the line file's instants and kinds; slots gets each of its records' slot.
    LoggedLines(const std::vector<double>& instants, const std::vector<signed char>& kinds, std::vector<int>& slots)
    {
        slots.assign(instants.size(), -1);
        int open = -1;
        double back = 0.0;
        for (std::size_t k = 0; k < instants.size(); ++k) {
            const signed char kind = k < kinds.size() ? kinds[k] : 0;
            const double t = instants[k];
            if (k > 0 && instants[k - 1] - t > ORDER_SLACK_S)
                back += instants[k - 1] - t;
            if (kind > 0) {
                // A line never stopped (the power went) lasted until the next START at most.
                if (open >= 0)
                    m_spans[static_cast<std::size_t>(open)].end = t >= m_spans[static_cast<std::size_t>(open)].start ? t : INF;
                open = static_cast<int>(m_spans.size());
                m_spans.push_back({t, INF, false, back, back});
                slots[k] = open;
            } else if (kind < 0 && open >= 0) {
                Span& s = m_spans[static_cast<std::size_t>(open)];
                // A STOP the clock put before its START: the line runs on from its START.
                if (t >= s.start) {
                    s.end = t;
                    s.closed = true;
                }
                s.backAtEnd = back;
                slots[k] = open;
                open = -1;
            } else {
                slots[k] = open >= 0 ? open : static_cast<int>(m_spans.size()) - 1;
                if (open >= 0)
                    m_spans[static_cast<std::size_t>(open)].backAtEnd = back;
            }
        }
        Index();
    }

    int Count() const { return static_cast<int>(m_spans.size()); }
    const Span& operator[](int slot) const { return m_spans[static_cast<std::size_t>(slot)]; }

    // The lines whose span holds t, in slot order; of more than cap, those
    // that began last. looked grows by the lines looked at.
    int Holding(double t, int* out, int cap, std::size_t& looked) const
    {
        int n = 0;
        auto it = std::upper_bound(m_starts.begin(), m_starts.end(), t);
        for (std::size_t i = static_cast<std::size_t>(it - m_starts.begin()); i-- > 0 && n < cap;) {
            ++looked;
            if (m_maxEnd[i] < t)
                break;
            const int slot = m_byStart[i];
            if (m_spans[static_cast<std::size_t>(slot)].end >= t)
                out[n++] = slot;
        }
        // The lines without an end hold every t after their START: of those,
        // the ones that began last, merged in by start with the others.
        const auto open = std::upper_bound(m_openStarts.begin(), m_openStarts.end(), t);
        for (std::size_t i = static_cast<std::size_t>(open - m_openStarts.begin()), taken = 0;
             i-- > 0 && taken < static_cast<std::size_t>(cap); ++taken) {
            ++looked;
            const int slot = m_openByStart[i];
            const double start = m_openStarts[i];
            int at = n;
            while (at > 0 && m_spans[static_cast<std::size_t>(out[at - 1])].start < start)
                --at;
            if (at >= cap)
                break;
            for (int k = std::min(n, cap - 1); k > at; --k)
                out[k] = out[k - 1];
            out[at] = slot;
            n = std::min(n + 1, cap);
        }
        // A few at most: sorted in place.
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && out[j - 1] > out[j]; --j)
                std::swap(out[j - 1], out[j]);
        return n;
    }
    // Whether t lies within the slack of the slot's span; a record before
    // every line (-1) only just before the first.
    bool Near(int slot, double t) const
    {
        if (m_spans.empty())
            return false;
        const Span& s = m_spans[static_cast<std::size_t>(std::max(slot, 0))];
        return t >= s.start - LINE_SLACK_S && t <= (slot < 0 ? s.start : s.end) + LINE_SLACK_S;
    }
    double StartSilence(int slot, double y, double allowance) const
    {
        const double start = m_spans[static_cast<std::size_t>(slot)].start;
        return std::isfinite(start) ? std::max(0.0, y - start - allowance) : 0.0;
    }
    // How far the line file shows the clock set back from line `from` (-1:
    // before every line) to line `to`.
    double BackBetween(int from, int to) const
    {
        if (to <= from || to < 0)
            return 0.0;
        const double before = from >= 0 ? m_spans[static_cast<std::size_t>(from)].backAtEnd : 0.0;
        return std::max(0.0, m_spans[static_cast<std::size_t>(to)].backAtStart - before);
    }
    double EndSilence(int slot, double x, double allowance) const
    {
        const Span& s = m_spans[static_cast<std::size_t>(slot)];
        return s.closed ? std::max(0.0, s.end - x - allowance) : 0.0;
    }

private:
    void Index()
    {
        m_byStart.resize(m_spans.size());
        for (std::size_t i = 0; i < m_spans.size(); ++i)
            m_byStart[i] = static_cast<int>(i);
        std::stable_sort(m_byStart.begin(), m_byStart.end(), [&](int a, int b) {
            return m_spans[static_cast<std::size_t>(a)].start < m_spans[static_cast<std::size_t>(b)].start;
        });
        m_starts.clear();
        m_maxEnd.clear();
        m_openStarts.clear();
        m_openByStart.clear();
        // A line without an end (never stopped, the next START stamped before
        // it) would hold every later reading: kept apart, or each reading
        // would look at every line after it.
        std::vector<int> bounded;
        for (int slot : m_byStart) {
            const Span& s = m_spans[static_cast<std::size_t>(slot)];
            if (std::isfinite(s.end)) {
                bounded.push_back(slot);
            } else {
                m_openStarts.push_back(s.start);
                m_openByStart.push_back(slot);
            }
        }
        m_byStart.swap(bounded);
        double most = -INF;
        for (int slot : m_byStart) {
            const Span& s = m_spans[static_cast<std::size_t>(slot)];
            m_starts.push_back(s.start);
            most = std::max(most, s.end);
            m_maxEnd.push_back(most);
        }
    }

    std::vector<Span> m_spans;
    std::vector<int> m_byStart;          // the lines with an end, by start
    std::vector<double> m_starts;        // their starts
    std::vector<double> m_maxEnd;        // the latest end among them so far by start
    std::vector<int> m_openByStart;      // the lines without an end, by start
    std::vector<double> m_openStarts;    // their starts
};

// One way a record may be: its instant (of pass 0 or 1), its line, and whether
// that line's span holds it or it only goes on in the line of the record before.
struct State
{
    double t = 0.0;
    int slot = -1;
    short pass = 0;
    bool inside = false;
};

// Asks the cancel check now and then, by the work done; once it said yes it stays so.
class Canceller
{
public:
    explicit Canceller(const std::function<bool()>& check) : m_check(check) {}
    // work: the ways one record may be, weighed once.
    bool Tick(std::size_t work)
    {
        if (m_cancelled)
            return true;
        m_work += work;
        if (m_check && m_work >= m_next) {
            m_next = m_work + CANCEL_EVERY;
            m_cancelled = m_check();
        }
        return m_cancelled;
    }
    bool Cancelled() const { return m_cancelled; }

private:
    const std::function<bool()>& m_check;
    std::size_t m_work = 0;
    std::size_t m_next = CANCEL_EVERY;
    bool m_cancelled = false;
};

// One file's records under one set of logged lines: the ways each may be,
// weighed record by record in the order they were written.
class FileWeigher
{
public:
    FileWeigher(const Readings& r, double allowance, const LoggedLines& lines)
        : m_r(r), m_allowance(allowance), m_lines(lines)
    {
    }

    // The best way, each record's state in it; with told, also which records
    // another way placed otherwise at a cost that does not tell against it.
    struct Way
    {
        std::vector<State> chosen;
        std::vector<char> untold; // 0 told; 1 its pass is not told; 2 its line is not
        Cost cost;
    };
    Way Place(Canceller& cancel, bool told) const
    {
        Way way;
        const std::size_t n = m_r.Size();
        if (n == 0)
            return way;
        // Every record's states, flat: states of record i are [at[i], at[i + 1]).
        // The costs of the ways to them are kept for the last record only,
        // unless what other ways cost is asked too.
        std::vector<std::size_t> at{0};
        std::vector<State> states;
        std::vector<int> from;
        std::vector<Cost> forward, prevCost, curCost;
        std::vector<State> cur;
        std::vector<int> slots{-1};
        std::vector<std::size_t> order;
        states.reserve(n + n / 2);
        from.reserve(n + n / 2);
        at.reserve(n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t looked = States(i, slots, cur);
            if (cancel.Tick(cur.size() + looked))
                return way;
            const std::size_t p0 = i > 0 ? at[i - 1] : 0, p1 = at[i];
            curCost.assign(cur.size(), NONE);
            for (std::size_t k = 0; k < cur.size(); ++k) {
                const State& q = cur[k];
                int bestFrom = -1;
                const Cost node = Node(q);
                if (i == 0) {
                    curCost[k] = node;
                } else {
                    Cost step;
                    for (std::size_t p = p0; p < p1; ++p) {
                        const Cost& before = prevCost[p - p0];
                        if (before.outside < NONE.outside && Step(states[p], q, step)) {
                            const Cost c = before + step + node;
                            if (Better(c, curCost[k])) {
                                curCost[k] = c;
                                bestFrom = static_cast<int>(p);
                            }
                        }
                    }
                }
                states.push_back(q);
                from.push_back(bestFrom);
            }
            at.push_back(states.size());
            if (told)
                forward.insert(forward.end(), curCost.begin(), curCost.end());
            // The lines the next record's carried states go on in: those the
            // best ways so far reached. A line left far behind stays reached
            // by ways that only grow dearer: they are let go.
            order.clear();
            for (std::size_t k = 0; k < cur.size(); ++k)
                if (curCost[k].outside < NONE.outside)
                    order.push_back(k);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return Better(curCost[a], curCost[b]); });
            slots.clear();
            for (std::size_t k : order)
                if (slots.size() < CARRIED_LINES &&
                    std::find(slots.begin(), slots.end(), cur[k].slot) == slots.end())
                    slots.push_back(cur[k].slot);
            std::sort(slots.begin(), slots.end());
            prevCost.swap(curCost);
        }
        std::size_t end = at[n - 1];
        Cost total = NONE;
        for (std::size_t q = at[n - 1]; q < at[n]; ++q)
            if (Better(prevCost[q - at[n - 1]], total)) {
                total = prevCost[q - at[n - 1]];
                end = q;
            }
        way.cost = total;
        way.chosen.resize(n);
        for (std::size_t i = n, q = end; i-- > 0;) {
            way.chosen[i] = states[q];
            if (from[q] >= 0)
                q = static_cast<std::size_t>(from[q]);
        }
        if (!told)
            return way;

        // The best way on from each state to the end.
        std::vector<Cost> backward(states.size(), NONE);
        for (std::size_t q = at[n - 1]; q < at[n]; ++q)
            backward[q] = Cost();
        for (std::size_t i = n - 1; i-- > 0;) {
            if (cancel.Tick(at[i + 1] - at[i]))
                return way;
            Cost step;
            for (std::size_t p = at[i]; p < at[i + 1]; ++p)
                for (std::size_t q = at[i + 1]; q < at[i + 2]; ++q)
                    if (backward[q].outside < NONE.outside && Step(states[p], states[q], step)) {
                        const Cost c = step + Node(states[q]) + backward[q];
                        if (Better(c, backward[p]))
                            backward[p] = c;
                    }
        }
        way.untold.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const State& c = way.chosen[i];
            // Told apart only where it matters: the pass of a repeated hour's
            // reading, and the line of one that more than one line holds.
            int held = 0;
            for (std::size_t q = at[i]; q < at[i + 1]; ++q)
                held += states[q].inside && states[q].pass == c.pass ? 1 : 0;
            for (std::size_t q = at[i]; q < at[i + 1] && way.untold[i] == 0; ++q) {
                const State& s = states[q];
                const bool otherPass = s.pass != c.pass;
                const bool otherLine = !otherPass && held > 1 && s.inside && s.slot != c.slot;
                if ((!otherPass && !otherLine) || forward[q].outside >= NONE.outside ||
                    backward[q].outside >= NONE.outside)
                    continue;
                if (!ClearlyWorse(forward[q] + backward[q], total))
                    way.untold[i] = otherPass ? 1 : 2;
            }
        }
        return way;
    }

private:
    // The states of record i, after a record whose best states were in the
    // lines prevSlots. A reading goes on in a line before it only where no
    // line it is in comes as late, or where it lies just past that line.
    // Returns the lines looked at.
    std::size_t States(std::size_t i, const std::vector<int>& prevSlots, std::vector<State>& out) const
    {
        out.clear();
        std::size_t looked = 0;
        const int passes = m_r.TwoWay(i) ? 2 : 1;
        int slots[MAX_LINES_PER_READING];
        for (int p = 0; p < passes; ++p) {
            const double t = m_r.At(i, p);
            const std::size_t inside = out.size();
            const int n = m_lines.Holding(t, slots, MAX_LINES_PER_READING, looked);
            for (int k = 0; k < n; ++k)
                out.push_back({t, slots[k], static_cast<short>(p), true});
            const int latest = n > 0 ? slots[n - 1] : INT_MIN;
            for (int s : prevSlots) {
                bool held = false;
                for (std::size_t k = inside; k < out.size() && !held; ++k)
                    held = out[k].slot == s;
                if (!held && (s > latest || m_lines.Near(s, t)))
                    out.push_back({t, s, static_cast<short>(p), false});
            }
        }
        return looked;
    }
    Cost Node(const State& q) const
    {
        Cost c;
        if (!q.inside && !m_lines.Near(q.slot, q.t))
            c.outside = 1;
        return c;
    }
    // From p to q (the next record of the file), without q's own cost; false
    // when q cannot follow p. A file's silence counts between its own records
    // only: a device may have begun or ended its logging anywhere.
    bool Step(const State& p, const State& q, Cost& c) const
    {
        if (q.inside ? q.slot < p.slot : q.slot != p.slot)
            return false;
        c = Cost();
        // The clock set back between lines, as the line file shows, is no
        // going back of this file's own.
        const double back = p.t - q.t - m_lines.BackBetween(p.slot, q.slot);
        if (back > ORDER_SLACK_S)
            c.back = back;
        if (q.inside) {
            if (!p.inside) {
                if (q.slot != p.slot)
                    c.silence = m_lines.StartSilence(q.slot, q.t, m_allowance);
            } else if (q.slot == p.slot) {
                c.silence = std::max(0.0, q.t - p.t - m_allowance);
            } else {
                c.silence = m_lines.EndSilence(p.slot, p.t, m_allowance) +
                            m_lines.StartSilence(q.slot, q.t, m_allowance);
            }
        }
        return true;
    }

    const Readings& m_r;
    double m_allowance;
    const LoggedLines& m_lines;
};

// How long the logged lines went from their START to their first record, and
// from their last record to their STOP, whichever file the records are of:
// every device logs from the START on.
double EmptyLineEnds(const LoggedLines& lines, const std::vector<const std::vector<State>*>& files)
{
    std::vector<double> first(static_cast<std::size_t>(lines.Count()), INF);
    std::vector<double> last(static_cast<std::size_t>(lines.Count()), -INF);
    for (const std::vector<State>* file : files)
        for (const State& s : *file)
            if (s.slot >= 0) {
                first[static_cast<std::size_t>(s.slot)] = std::min(first[static_cast<std::size_t>(s.slot)], s.t);
                last[static_cast<std::size_t>(s.slot)] = std::max(last[static_cast<std::size_t>(s.slot)], s.t);
            }
    double empty = 0.0;
    for (int slot = 0; slot < lines.Count(); ++slot) {
        const auto k = static_cast<std::size_t>(slot);
        if (first[k] > last[k])
            continue;
        empty += lines.StartSilence(slot, first[k], LINE_SLACK_S) + lines.EndSilence(slot, last[k], LINE_SLACK_S);
    }
    return empty;
}

double GoingBack(const std::vector<double>& t)
{
    double back = 0.0;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i - 1] - t[i] > ORDER_SLACK_S)
            back += t[i - 1] - t[i];
    return back;
}

// The line file's own best passes: the clock going back least, the first pass
// where that tells nothing.
std::vector<int> OwnPasses(const Readings& r)
{
    const std::size_t n = r.Size();
    std::vector<int> passes(n, 0);
    if (n == 0)
        return passes;
    std::vector<std::array<double, 2>> cost(n, {INF, INF});
    std::vector<std::array<int, 2>> from(n, {0, 0});
    cost[0] = {0.0, r.TwoWay(0) ? 0.0 : INF};
    for (std::size_t i = 1; i < n; ++i)
        for (int q = 0; q < (r.TwoWay(i) ? 2 : 1); ++q)
            for (int p = 0; p < 2; ++p) {
                if (!std::isfinite(cost[i - 1][static_cast<std::size_t>(p)]))
                    continue;
                const double step = r.At(i - 1, p) - r.At(i, q);
                const double c = cost[i - 1][static_cast<std::size_t>(p)] + (step > ORDER_SLACK_S ? step : 0.0);
                if (c < cost[i][static_cast<std::size_t>(q)] - ROUNDING_S) {
                    cost[i][static_cast<std::size_t>(q)] = c;
                    from[i][static_cast<std::size_t>(q)] = p;
                }
            }
    int q = cost[n - 1][1] < cost[n - 1][0] - ROUNDING_S ? 1 : 0;
    for (std::size_t i = n; i-- > 0;) {
        passes[i] = q;
        q = from[i][static_cast<std::size_t>(q)];
    }
    return passes;
}

std::vector<double> PassInstants(const Readings& r, const std::vector<int>& passes)
{
    std::vector<double> t(r.Size());
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = r.At(i, passes[i]);
    return t;
}

// A step back of the clock within a logged line, as the files saw it.
struct StepBack
{
    double hi = 0.0;    // the clock's reading just before it
    double lo = 0.0;    // and just after
    double reach = 0.0; // how far apart two files may read the same step: a few of their gaps
    int id = 0;
};

// A line whose clock went back more often than this has its files follow
// their own steps back alone: each shared step costs a look over the records
// about it, in every file that did not see it, and each file's step a look
// over the line's steps.
constexpr std::size_t MAX_SHARED_STEPS = 32;

// A file's usual gap between records.
double UsualGap(const std::vector<RecordPlace>& places)
{
    std::vector<double> gaps;
    gaps.reserve(places.size());
    for (std::size_t i = 1; i < places.size(); ++i)
        if (places[i].instant > places[i - 1].instant)
            gaps.push_back(places[i].instant - places[i - 1].instant);
    if (gaps.empty())
        return 0.0;
    const auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), mid, gaps.end());
    return *mid;
}

bool SameStep(const StepBack& a, const StepBack& b)
{
    const double reach = std::max(a.reach, b.reach);
    return std::fabs(a.hi - b.hi) <= reach && std::fabs(a.lo - b.lo) <= reach;
}

// Each file's places from its way: the line of records before any is the
// line they come before; the clock going back within a line starts a new
// part of it. Where the clock went back is decided once across every file:
// a device whose interval is longer than the step back shows it as a shorter
// gap, or not at all, and its records must still change part with the
// others', or they would sort by part before time.
std::vector<std::vector<RecordPlace>> PlaceFiles(const std::vector<const std::vector<State>*>& chosen,
                                                 const std::vector<double>& allowance, Canceller& cancel)
{
    const std::size_t files = chosen.size();
    std::vector<std::vector<RecordPlace>> out(files);
    struct Own
    {
        std::size_t record;
        int slot;
        StepBack step;
    };
    std::vector<std::vector<Own>> own(files);
    for (std::size_t f = 0; f < files; ++f) {
        const std::vector<State>& c = *chosen[f];
        std::vector<RecordPlace>& places = out[f];
        places.resize(c.size());
        int next = 0;
        for (std::size_t i = c.size(); i-- > 0;) {
            if (c[i].slot >= 0)
                next = c[i].slot;
            places[i].slot = c[i].slot >= 0 ? c[i].slot : next;
            places[i].instant = c[i].t;
        }
        for (std::size_t i = 1; i < places.size(); ++i)
            if (places[i - 1].slot == places[i].slot && places[i - 1].instant - places[i].instant > ORDER_SLACK_S)
                own[f].push_back({i, places[i].slot, {places[i - 1].instant, places[i].instant, allowance[f], 0}});
    }

    // Each line's steps back, in the order they came: every file's own steps
    // matched in order with those already known, the files that saw most first.
    std::vector<std::size_t> byCount(files);
    for (std::size_t f = 0; f < files; ++f)
        byCount[f] = f;
    std::stable_sort(byCount.begin(), byCount.end(),
                     [&](std::size_t a, std::size_t b) { return own[a].size() > own[b].size(); });
    std::map<int, std::vector<StepBack>> steps;
    int ids = 0;
    for (const std::size_t f : byCount) {
        for (std::size_t k = 0; k < own[f].size();) {
            const int slot = own[f][k].slot;
            std::vector<StepBack>& known = steps[slot];
            std::vector<StepBack> merged;
            merged.reserve(known.size() + 4);
            std::size_t g = 0;
            for (; k < own[f].size() && own[f][k].slot == slot; ++k) {
                StepBack& s = own[f][k].step;
                // The nearest of the steps still to come: a slow file reads a
                // step a few of its gaps off, and a small step before it may
                // lie as near. Past the cap the line shares no step, so
                // matching there would only cost.
                const bool shared = known.size() <= MAX_SHARED_STEPS;
                std::size_t match = known.size();
                double nearest = INF;
                for (std::size_t m = g; shared && m < known.size(); ++m) {
                    const double off = std::max(std::fabs(known[m].hi - s.hi), std::fabs(known[m].lo - s.lo));
                    if (SameStep(known[m], s) && off < nearest) {
                        match = m;
                        nearest = off;
                    }
                }
                if (cancel.Tick(shared ? known.size() - g : 1))
                    return out;
                if (match == known.size()) {
                    s.id = ids++;
                    merged.push_back(s);
                    continue;
                }
                merged.insert(merged.end(), known.begin() + static_cast<std::ptrdiff_t>(g),
                              known.begin() + static_cast<std::ptrdiff_t>(match));
                StepBack& m = known[match];
                // Each file reads the clock only at its records: the step lay
                // after the latest reading before it, before the earliest after.
                m.hi = std::max(m.hi, s.hi);
                m.lo = std::min(m.lo, s.lo);
                s.id = m.id;
                merged.push_back(m);
                g = match + 1;
            }
            merged.insert(merged.end(), known.begin() + static_cast<std::ptrdiff_t>(g), known.end());
            known.swap(merged);
        }
    }
    std::vector<int> indexOf(static_cast<std::size_t>(ids), 0);
    for (const auto& [slot, list] : steps)
        for (std::size_t k = 0; k < list.size(); ++k)
            indexOf[static_cast<std::size_t>(list[k].id)] = static_cast<int>(k);

    for (std::size_t f = 0; f < files; ++f) {
        std::vector<RecordPlace>& places = out[f];
        const double gap = UsualGap(places);
        std::size_t nextOwn = 0;
        for (std::size_t b = 0, e = 0; b < places.size(); b = e) {
            const int slot = places[b].slot;
            for (e = b + 1; e < places.size() && places[e].slot == slot;)
                ++e;
            std::vector<std::size_t> ownAt; // this file's own steps in the line: record, and the line's step
            std::vector<int> ownStep;
            for (; nextOwn < own[f].size() && own[f][nextOwn].record < e; ++nextOwn) {
                ownAt.push_back(own[f][nextOwn].record);
                ownStep.push_back(indexOf[static_cast<std::size_t>(own[f][nextOwn].step.id)]);
            }
            const auto it = steps.find(slot);
            const std::size_t m = it != steps.end() ? it->second.size() : 0;
            // Where each of the line's steps falls in this file: the first record after it.
            std::vector<std::size_t> split(m, e);
            if (m > MAX_SHARED_STEPS) {
                // A clock gone back this often is no clock to share: the file's own steps alone.
                split.assign(ownAt.begin(), ownAt.end());
            } else {
                std::size_t from = b + 1;
                for (std::size_t j = 0; j < m; ++j) {
                    const StepBack& step = it->second[j];
                    const auto seen = std::find(ownStep.begin(), ownStep.end(), static_cast<int>(j));
                    if (seen != ownStep.end()) {
                        split[j] = std::max(from, ownAt[static_cast<std::size_t>(seen - ownStep.begin())]);
                    } else {
                        // Not seen here: after it, before a reading past where
                        // the clock stood; where the file's stamps go back at
                        // all (by less than its own step would), else at the
                        // gap that is short by about the step; none such, at
                        // that reading.
                        std::size_t best = e, back = e;
                        double bestScore = 0.0, most = 0.0;
                        const double d = step.hi - step.lo;
                        std::size_t k = from;
                        const std::size_t first = k;
                        // Readings below where the clock went back to came before it.
                        while (k < e && places[k].instant < step.lo - ORDER_SLACK_S)
                            ++k;
                        for (; k < e && places[k].instant <= step.hi + ORDER_SLACK_S; ++k) {
                            const double g = places[k].instant - places[k - 1].instant;
                            if (g < most) {
                                back = k;
                                most = g;
                            }
                            const double score = std::fabs(g + d - gap) - std::fabs(g - gap);
                            if (score < bestScore - ROUNDING_S) {
                                best = k;
                                bestScore = score;
                            }
                        }
                        split[j] = back < e ? back : best < e ? best : k;
                        if (cancel.Tick(k - first + 1))
                            return out;
                    }
                    from = std::max(from, split[j]);
                }
            }
            std::size_t j = 0;
            for (std::size_t i = b; i < e; ++i) {
                RecordPlace& r = places[i];
                while (j < split.size() && split[j] <= i)
                    ++j;
                r.sub = static_cast<int>(j);
                r.order = r.instant;
                if (i > b && places[i - 1].sub == r.sub)
                    r.order = std::max(r.order, places[i - 1].order);
            }
        }
    }
    return out;
}

std::vector<const std::vector<State>*> Chosen(const std::vector<FileWeigher::Way>& ways)
{
    std::vector<const std::vector<State>*> chosen;
    for (const FileWeigher::Way& w : ways)
        chosen.push_back(&w.chosen);
    return chosen;
}

// The runs of records another way placed otherwise as well.
void NameUndecided(int file, const std::vector<double>& local, const std::vector<State>& chosen,
                   const std::vector<char>& untold, std::vector<UndecidedReadings>& out)
{
    for (std::size_t i = 0; i < untold.size();) {
        if (!untold[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        bool pass = false;
        int first = 0;
        while (j < untold.size() && untold[j]) {
            pass = pass || untold[j] == 1;
            first += chosen[j].pass == 0 ? 1 : 0;
            ++j;
        }
        UndecidedReadings u;
        u.file = file;
        u.count = static_cast<int>(j - i);
        u.first = local[i];
        u.last = local[j - 1];
        u.firstPass = first;
        u.slot = pass ? -1 : chosen[i].slot;
        out.push_back(u);
        i = j;
    }
}

// The line file's runs of readings of a repeated hour, as [begin, end).
std::vector<std::pair<std::size_t, std::size_t>> TwoWayRuns(const Readings& r)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < r.Size(); ++i) {
        if (!r.TwoWay(i))
            continue;
        if (!runs.empty() && runs.back().second == i)
            runs.back().second = i + 1;
        else
            runs.emplace_back(i, i + 1);
    }
    return runs;
}

// The ways of reading one run of the line file that are weighed, the most
// first-pass ones first.
std::vector<std::vector<int>> RunWays(const Readings& r, std::size_t begin, std::size_t end,
                                      const std::vector<int>& own)
{
    const std::size_t k = end - begin;
    std::vector<std::vector<int>> ways;
    auto add = [&](std::vector<int> w) {
        if (std::find(ways.begin(), ways.end(), w) == ways.end())
            ways.push_back(std::move(w));
    };
    if (k <= static_cast<std::size_t>(ENUMERATED_READINGS)) {
        std::vector<unsigned> patterns;
        for (unsigned p = 0; p < (1u << k); ++p)
            patterns.push_back(p);
        std::stable_sort(patterns.begin(), patterns.end(),
                         [](unsigned a, unsigned b) { return __builtin_popcount(a) < __builtin_popcount(b); });
        for (unsigned p : patterns) {
            std::vector<int> w(k);
            for (std::size_t i = 0; i < k; ++i)
                w[i] = (p >> i) & 1u;
            add(w);
        }
        return ways;
    }
    add(std::vector<int>(own.begin() + static_cast<std::ptrdiff_t>(begin), own.begin() + static_cast<std::ptrdiff_t>(end)));
    add(std::vector<int>(k, 0));
    add(std::vector<int>(k, 1));
    // The change where the run's readings go back.
    for (std::size_t i = begin + 1; i < end; ++i)
        if (r.first[i] < r.first[i - 1] - ORDER_SLACK_S) {
            std::vector<int> w(k, 0);
            std::fill(w.begin() + static_cast<std::ptrdiff_t>(i - begin), w.end(), 1);
            add(w);
        }
    return ways;
}

} // namespace

SurveyPlaces PlaceSurveyRecords(const std::vector<std::vector<double>>& local, int lineFile,
                                const std::vector<signed char>& lineKinds, const std::function<bool()>& cancelled)
{
    SurveyPlaces result;
    const std::size_t files = local.size();
    Canceller cancel(cancelled);
    std::vector<Readings> readings(files);
    std::vector<double> allowance(files);
    for (std::size_t f = 0; f < files; ++f) {
        readings[f] = ReadingInstants(local[f]);
        allowance[f] = Allowance(local[f]);
        for (std::size_t i = 0; i < readings[f].Size() && !result.repeated; ++i)
            result.repeated = readings[f].TwoWay(i);
    }
    result.places.resize(files);
    // A line file that never started a line tells nothing: it is placed as any file is.
    const bool withLines = lineFile >= 0 && static_cast<std::size_t>(lineFile) < files &&
                           std::find(lineKinds.begin(), lineKinds.end(), 1) != lineKinds.end();
    const auto lf = withLines ? static_cast<std::size_t>(lineFile) : files;

    // Each file's best way, its states and what another way placed otherwise.
    auto placeAll = [&](const LoggedLines& lines, std::vector<FileWeigher::Way>& ways, bool told) {
        ways.assign(files, {});
        for (std::size_t f = 0; f < files; ++f)
            if (f != lf)
                ways[f] = FileWeigher(readings[f], allowance[f], lines).Place(cancel, told);
    };

    if (!withLines) {
        const LoggedLines whole;
        std::vector<FileWeigher::Way> ways;
        placeAll(whole, ways, true);
        if ((result.cancelled = cancel.Cancelled()))
            return result;
        result.places = PlaceFiles(Chosen(ways), allowance, cancel);
        if ((result.cancelled = cancel.Cancelled()))
            return result;
        for (std::size_t f = 0; f < files; ++f) {
            NameUndecided(static_cast<int>(f), local[f], ways[f].chosen, ways[f].untold, result.undecided);
        }
        return result;
    }

    // The line file is read in a few ways; the survey's files, each placed
    // at its best under them, tell which holds.
    const Readings& spine = readings[lf];
    std::vector<int> passes = OwnPasses(spine);
    struct Weighed
    {
        std::vector<int> passes;
        Cost cost;
        std::size_t begin = 0, end = 0; // the run it reads otherwise
    };
    auto weigh = [&](const std::vector<int>& p) {
        std::vector<int> slots;
        const std::vector<double> t = PassInstants(spine, p);
        const LoggedLines lines(t, lineKinds, slots);
        std::vector<FileWeigher::Way> ways;
        placeAll(lines, ways, false);
        Cost total;
        total.back = GoingBack(t);
        std::vector<const std::vector<State>*> chosen;
        for (std::size_t f = 0; f < files; ++f)
            if (f != lf) {
                total += ways[f].cost;
                chosen.push_back(&ways[f].chosen);
            }
        total.silence += EmptyLineEnds(lines, chosen);
        return total;
    };
    std::vector<Weighed> tied; // ways of reading the line file that the rest does not tell from the best
    std::vector<char> spineUntold(spine.Size(), 0);
    int weighings = 0;
    for (const auto& [begin, end] : TwoWayRuns(spine)) {
        const std::vector<std::vector<int>> ways = RunWays(spine, begin, end, passes);
        if (weighings + static_cast<int>(ways.size()) > MAX_WEIGHINGS) {
            // Beyond what is weighed: the line file's own order, and the operator is told.
            std::fill(spineUntold.begin() + static_cast<std::ptrdiff_t>(begin),
                      spineUntold.begin() + static_cast<std::ptrdiff_t>(end), 1);
            continue;
        }
        std::vector<Weighed> weighed;
        for (const std::vector<int>& w : ways) {
            std::vector<int> p = passes;
            std::copy(w.begin(), w.end(), p.begin() + static_cast<std::ptrdiff_t>(begin));
            weighed.push_back({p, weigh(p), begin, end});
            ++weighings;
            if (cancel.Cancelled()) {
                result.cancelled = true;
                return result;
            }
        }
        std::size_t best = 0;
        for (std::size_t w = 1; w < weighed.size(); ++w)
            if (Better(weighed[w].cost, weighed[best].cost))
                best = w;
        passes = weighed[best].passes;
        for (std::size_t w = 0; w < weighed.size(); ++w) {
            if (w == best || ClearlyWorse(weighed[w].cost, weighed[best].cost))
                continue;
            for (std::size_t i = begin; i < end; ++i)
                if (weighed[w].passes[i] != passes[i])
                    spineUntold[i] = 1;
            tied.push_back(weighed[w]);
        }
    }
    // A way tied with the best of its run reads the other runs as the best does.
    for (Weighed& w : tied)
        for (std::size_t i = 0; i < w.passes.size(); ++i)
            if (i < w.begin || i >= w.end)
                w.passes[i] = passes[i];

    std::vector<int> spineSlots;
    const std::vector<double> spineInstants = PassInstants(spine, passes);
    const LoggedLines lines(spineInstants, lineKinds, spineSlots);
    std::vector<FileWeigher::Way> ways;
    placeAll(lines, ways, true);
    // A way of reading the line file that ties with the best leaves untold
    // whatever it placed otherwise.
    constexpr std::size_t MAX_TIED = 4;
    for (std::size_t k = 0; k < tied.size() && k < MAX_TIED && !cancel.Cancelled(); ++k) {
        std::vector<int> slots;
        const LoggedLines other(PassInstants(spine, tied[k].passes), lineKinds, slots);
        std::vector<FileWeigher::Way> otherWays;
        placeAll(other, otherWays, false);
        for (std::size_t f = 0; f < files; ++f)
            for (std::size_t i = 0; f != lf && i < otherWays[f].chosen.size() && i < ways[f].chosen.size(); ++i) {
                const State& a = ways[f].chosen[i];
                const State& b = otherWays[f].chosen[i];
                if (!ways[f].untold[i] && (a.pass != b.pass || a.slot != b.slot))
                    ways[f].untold[i] = a.pass != b.pass ? 1 : 2;
            }
    }
    if ((result.cancelled = cancel.Cancelled()))
        return result;

    // How often each line's clock went back: its STOP is placed after all of it.
    std::vector<int> lastSub(static_cast<std::size_t>(lines.Count()), 0);
    result.places = PlaceFiles(Chosen(ways), allowance, cancel);
    if ((result.cancelled = cancel.Cancelled()))
        return result;
    for (std::size_t f = 0; f < files; ++f) {
        if (f == lf)
            continue;
        for (std::size_t i = 0; i < result.places[f].size(); ++i) {
            RecordPlace& r = result.places[f][i];
            const State& c = ways[f].chosen[i];
            r.outside = !c.inside && !lines.Near(c.slot, c.t);
            if (r.slot >= 0 && r.slot < lines.Count())
                lastSub[static_cast<std::size_t>(r.slot)] = std::max(lastSub[static_cast<std::size_t>(r.slot)], r.sub);
        }
        NameUndecided(static_cast<int>(f), local[f], ways[f].chosen, ways[f].untold, result.undecided);
    }
    std::vector<RecordPlace>& spinePlaces = result.places[lf];
    spinePlaces.resize(spine.Size());
    std::vector<State> spineChosen(spine.Size());
    for (std::size_t k = 0; k < spine.Size(); ++k) {
        RecordPlace& r = spinePlaces[k];
        r.instant = r.order = spineInstants[k];
        r.slot = spineSlots[k];
        const bool stop = k < lineKinds.size() && lineKinds[k] < 0;
        r.sub = stop && r.slot >= 0 ? lastSub[static_cast<std::size_t>(r.slot)] : 0;
        spineChosen[k] = {spineInstants[k], r.slot, static_cast<short>(passes[k]), true};
    }
    NameUndecided(lineFile, local[lf], spineChosen, spineUntold, result.undecided);
    return result;
}

std::vector<std::vector<double>> DecideSurveyInstants(const std::vector<std::vector<double>>& local, int lineFile,
                                                      const std::vector<signed char>& lineKinds,
                                                      std::vector<UndecidedReadings>* undecided, bool* repeated)
{
    SurveyPlaces placed = PlaceSurveyRecords(local, lineFile, lineKinds);
    if (undecided)
        *undecided = std::move(placed.undecided);
    if (repeated)
        *repeated = placed.repeated;
    std::vector<std::vector<double>> out(placed.places.size());
    for (std::size_t f = 0; f < out.size(); ++f)
        for (const RecordPlace& r : placed.places[f])
            out[f].push_back(r.instant);
    return out;
}

std::vector<double> StampInstants(const std::vector<double>& local)
{
    return DecideSurveyInstants({local}, -1, {}).front();
}
