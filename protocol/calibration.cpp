/*
 * Runs one calibration from the first reading to a verdict for every station and quantity.
 * Readings are collected per station until they settle, their means are compared with a typed
 * reference or a reference station, corrected offsets are written and read back, and a second
 * settled wait judges the outcome. Tracks carry the readings and failures of the stations, while
 * results carry one entry per station and quantity; a result with an empty time is still open, and
 * each step skips those already finished. Order matters: the record line goes out before an offset
 * is changed, and an old offset is put back before the failure is recorded.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "calibration_words.h"

namespace zt {

using cal::Fixed;
using cal::Problem;
using cal::Signed;
using cal::Signed2;
using cal::WordOf;

namespace {

// Reads in a row without an answer before a station counts as gone; one lost frame is not that.
constexpr int kMissesAllowed = 3;

// One accepted reply, with the three measurements converted from hundredths: a register value of
// 2534 becomes 25.34.
struct Sample {
    double t = 0;  // the clock's seconds when it was read
    std::array<double, 3> v{};
};

// One station through the waits.
struct Track {
    int station = 0;
    // TrackOf skips a track with this set, so the reference is read and averaged like the rest but
    // is not adjusted.
    bool reference = false;
    // Newest reading at the back, cut by Read to the number the stability rule asks for. Run
    // empties it between the two waits.
    std::deque<Sample> window;
    // Counts misses in a row; a good reply sets it back to 0.
    int misses = 0;
    // Takes the station out of the waits. Besides lost or unsettled stations, Run sets it on those
    // whose verdicts are already given, so it does not by itself mean a fault.
    bool failed = false;
    bool stable = false;
    std::string why;

    double Mean(int row) const
    {
        double sum = 0;
        for (const Sample& s : window)
            sum += s.v[static_cast<std::size_t>(row)];
        // An empty window gives 0, which is no measurement; check the window's size before relying
        // on the mean.
        return window.empty() ? 0 : sum / static_cast<double>(window.size());
    }
    double Spread(int row) const
    {
        if (window.empty())
            return 0;
        // minmax_element returns iterators that are dereferenced below, so the empty window has to
        // be turned away first.
        const auto [lo, hi] =
            std::minmax_element(window.begin(), window.end(), [row](const Sample& a, const Sample& b) {
                return a.v[static_cast<std::size_t>(row)] < b.v[static_cast<std::size_t>(row)];
            });
        return hi->v[static_cast<std::size_t>(row)] - lo->v[static_cast<std::size_t>(row)];
    }
    // Sample standard deviation, dividing by n - 1. For 20.0, 20.2 and 20.4 the mean is 20.2, the
    // squares add up to 0.08, and the root of 0.08 / 2 is 0.2.
    double Sd(int row) const
    {
        if (window.size() < 2)
            return 0;
        const double mean = Mean(row);
        double sum = 0;
        for (const Sample& s : window)
            sum += (s.v[static_cast<std::size_t>(row)] - mean) * (s.v[static_cast<std::size_t>(row)] - mean);
        return std::sqrt(sum / static_cast<double>(window.size() - 1));
    }
    // The least-squares line through the window against the times read, per minute.
    double SlopePerMin(int row) const
    {
        if (window.size() < 2)
            return 0;
        // Works from the real reading times, so uneven intervals do not bend the slope. Readings
        // of 20.00, 20.01 and 20.02 at 0, 10 and 20 s give num 0.2 and den 200, which is 0.001 per
        // second or 0.06 per minute.
        double tMean = 0;
        for (const Sample& s : window)
            tMean += s.t / static_cast<double>(window.size());
        const double vMean = Mean(row);
        double num = 0, den = 0;
        for (const Sample& s : window) {
            num += (s.t - tMean) * (s.v[static_cast<std::size_t>(row)] - vMean);
            den += (s.t - tMean) * (s.t - tMean);
        }
        // den is 0 when all readings carry the same time; the slope then counts as flat instead of
        // dividing by zero.
        return den > 0 ? num / den * 60 : 0;
    }
    // Copies the figures out of the live window, so the as-found values survive the clearing
    // before the second wait.
    CalWindow Window(int row) const
    {
        return {static_cast<int>(window.size()), Mean(row), Sd(row), SlopePerMin(row)};
    }
};

// State of a single run. It keeps references to the plan, line, clock and hooks, which must
// outlive it, and Run appends to its lists, so one object serves one run.
class Procedure {
public:
    Procedure(const CalibrationPlan& plan, CalibrationLine& line, CalibrationClock& clock,
              const CalibrationHooks& hooks)
        : plan_(plan), line_(line), clock_(clock), hooks_(hooks)
    {
    }

    // Lays out the tracks and results, then goes through wait, as-found, write, wait and as-left.
    // Until Write, an early end closes results as NotAdjusted; after it, results fail through
    // FailOpen, because offsets may have changed.
    std::vector<CalResult> Run()
    {
        for (int s : plan_.stations) {
            Track t;
            t.station = s;
            tracks_.push_back(t);
            for (int row : plan_.rows) {
                CalResult r;
                r.station = s;
                r.row = row;
                // Rows index three-element arrays throughout, so each row in the plan must be 0, 1
                // or 2; at() is not used and nothing here checks it.
                r.tolerance = plan_.tolerance[static_cast<std::size_t>(row)];
                r.referenceSource = plan_.referenceStation ? "station " + std::to_string(*plan_.referenceStation)
                                                           : std::string("typed");
                // With a reference station the value stays unset until AsFound has its mean.
                if (!plan_.referenceStation)
                    r.reference = plan_.reference[static_cast<std::size_t>(row)];
                results_.push_back(r);
            }
        }
        // Added last, so each round reads the reference after the stations under calibration.
        if (plan_.referenceStation) {
            Track t;
            t.station = *plan_.referenceStation;
            t.reference = true;
            tracks_.push_back(t);
        }

        if (!WaitStable("as found")) {
            FinishOpen(CalVerdict::NotAdjusted, "stopped by the operator while waiting for stable readings");
            return results_;
        }
        if (!TakeReference(&reference_, "as found")) {
            FinishOpen(CalVerdict::NotAdjusted, referenceWhy_);
            return results_;
        }
        // These stations are closed before AsFound, which would otherwise average a window that
        // did not settle.
        for (Track& t : tracks_)
            if (!t.reference && t.failed)
                FinishStation(t.station, CalVerdict::NotAdjusted, t.why);
        AsFound();
        if (plan_.verifyOnly)
            return Done();
        if (!Write())
            return Done();

        // Only stations with an offset written wait again; the rest are settled.
        for (Track& t : tracks_) {
            // The old readings were taken under the old offset; left in place they would mix into
            // the as-left mean.
            t.window.clear();
            t.stable = false;
            t.misses = 0;
            if (!t.reference && !t.failed && !HasOpen(t.station))
                t.failed = true;  // out of the second wait, its verdict already given
        }
        if (!WaitStable("as left")) {
            FailOpen("stopped by the operator after the write, before the as-left");
            return Done();
        }
        // The reference is averaged afresh, since it may have drifted while the offsets were
        // written and the readings settled.
        std::array<double, 3> after{};
        if (!TakeReference(&after, "as left")) {
            FailOpen(referenceWhy_);
            return Done();
        }
        AsLeft(after);
        return Done();
    }

private:
    std::vector<CalResult> Done()
    {
        // A net under every path that ends here: a result some step left open is failed, and its
        // offset put back, rather than returned without a verdict.
        FailOpen("no verdict");  // never left open
        return results_;
    }

    // A line for the record now, as `r` stands, under an interim or final verdict.
    bool Note(const CalResult& r)
    {
        // One failed record line is final for the run: the hook is not called again and Write
        // sends no further offsets. Without a hook this reports success.
        if (!hooks_.record || !recordOk_)
            return recordOk_;
        recordOk_ = hooks_.record(r);
        return recordOk_;
    }
    // Takes the result by value on purpose. The time is stamped on the copy, so the original stays
    // open for its final verdict.
    bool NoteInterim(CalResult r, CalVerdict stage)
    {
        r.verdict = stage;
        r.time = clock_.Timestamp();
        r.why = WithNote(r, r.why);
        return Note(r);
    }
    std::string WithNote(const CalResult& r, const std::string& why) const
    {
        for (const CalibrationPlan::Note& n : plan_.notes)
            if (n.station == r.station && n.row == r.row)
                return why.empty() ? n.text : why + "; " + n.text;
        return why;
    }

    // Fails what is still open; an offset already changed is put back first (unless kept).
    void FailOpen(const std::string& why)
    {
        for (CalResult& r : results_)
            if (Open(r)) {
                // PutBack must come first: it leaves its outcome in restoreWhy_ and r.restore,
                // which Finish puts into the reason and the record.
                PutBack(r);
                Finish(r, CalVerdict::Fail, why);
            }
    }

    // After a failure with the offset changed: the old one written and read back, unless the
    // operator keeps the new one. The record's line comes first, as for any write.
    void PutBack(CalResult& r)
    {
        // Unknown counts as changed: a sensor that comes back may take the old offset again.
        if (!r.oldOffset || r.write.empty() || r.write == kWriteNotSent ||
            (r.newOffset && std::lround(*r.newOffset * 100) == std::lround(*r.oldOffset * 100)))
            return;
        if (plan_.keepFailed) {
            r.restore = kRestoreKept;
            return;
        }
        if (!NoteInterim(r, CalVerdict::Restoring)) {
            r.restore = kRestoreFailed;
            restoreWhy_ = "the old offset was not put back: the record could not be written";
            return;
        }
        // Rounded, not truncated, because the offset is held as a double: 0.29 * 100 comes out
        // just under 29 and a cast would give 28.
        const long old = std::lround(*r.oldOffset * 100);
        // The reply to this write is not looked at; the read-back that follows decides whether the
        // old offset is in place.
        line_.Transact(CalOffsetWriteRequest(r.station, r.row, WordOf(old)));
        const CalReply back = line_.Transact(CalOffsetReadRequest(r.station, r.row));
        if (back.ok && !back.words.empty()) {
            // Takes what the sensor reports even when it is not the old offset, so the record
            // shows what it holds. Success is judged on the raw words, free of rounding.
            r.newOffset = Signed(back.words[0]) / 100.0;
            r.restore = back.words[0] == WordOf(old) ? kRestoreDone : kRestoreFailed;
            restoreWhy_ = back.words[0] == WordOf(old)
                              ? "the old offset " + Fixed(*r.oldOffset) + " was put back and read back"
                              : "the old offset " + Fixed(*r.oldOffset) + " could not be put back: it holds " +
                                    Fixed(*r.newOffset);
        } else {
            // Cleared because neither the old nor the new offset can be claimed when the read-back
            // fails.
            r.newOffset.reset();
            r.restore = kRestoreFailed;
            restoreWhy_ = "the old offset " + Fixed(*r.oldOffset) +
                          " could not be put back, what it holds is unknown: " +
                          (back.ok ? std::string("no offset in the reply") : back.problem);
        }
    }

    // Finish stamps the time, and that alone closes a result. The clock's Timestamp() must
    // therefore not return an empty text.
    bool Open(const CalResult& r) const { return r.time.empty(); }
    bool HasOpen(int station) const
    {
        for (const CalResult& r : results_)
            if (r.station == station && Open(r))
                return true;
        return false;
    }

    // Closes a result: joins the reason with what PutBack left and the plan's note, stamps the
    // time and sends the final line to the record.
    void Finish(CalResult& r, CalVerdict v, std::string why)
    {
        if (!restoreWhy_.empty()) {
            why = why.empty() ? restoreWhy_ : why + "; " + restoreWhy_;
            // Cleared after use, or the next result finished would carry this one's restore text.
            restoreWhy_.clear();
        } else if (r.restore == kRestoreKept) {
            why += (why.empty() ? "" : "; ") + std::string("the new offset was kept as asked");
        }
        r.verdict = v;
        r.why = WithNote(r, why);
        r.time = clock_.Timestamp();
        Note(r);
    }
    void FinishStation(int station, CalVerdict v, const std::string& why)
    {
        for (CalResult& r : results_)
            if (r.station == station && Open(r))
                Finish(r, v, why);
    }
    // Closes without putting any offset back, so it suits the steps before the first write;
    // afterwards FailOpen is the one to call.
    void FinishOpen(CalVerdict v, const std::string& why)
    {
        for (CalResult& r : results_)
            if (Open(r))
                Finish(r, v, why);
    }

    // Callers dereference the result unchecked. That holds because Run makes the results and the
    // non-reference tracks from the same station list, and tracks_ does not grow afterwards, which
    // also keeps the pointer valid.
    Track* TrackOf(int station)
    {
        for (Track& t : tracks_)
            if (t.station == station && !t.reference)
                return &t;
        return nullptr;
    }

    // Names the first cause in the order of the plan's rows, spread before slope. The limits and
    // the 1e-9 margin match those in Read; change both together or the reason may not fit the
    // decision.
    std::string Unstable(const Track& t) const
    {
        const StabilityRule& rule = plan_.rule;
        std::string why = "never settled within " + Fixed(rule.limitS, 0) + " s";
        if (static_cast<int>(t.window.size()) < rule.Readings())
            return why + ": only " + std::to_string(t.window.size()) + " readings in a row";
        for (int row : plan_.rows) {
            const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(row)];
            const double spread = t.Spread(row);
            if (spread > rule.spread[static_cast<std::size_t>(row)] + 1e-9)
                return why + ": " + q.name + " varied by " + Fixed(spread) + " " + q.unit + " over the last " +
                       std::to_string(t.window.size()) + " readings (limit " +
                       Fixed(rule.spread[static_cast<std::size_t>(row)]) + ")";
            const double slope = t.SlopePerMin(row);
            if (std::fabs(slope) > rule.slopePerMin[static_cast<std::size_t>(row)] + 1e-9)
                return why + ": " + q.name + " crept by " + Fixed(slope, 3) + " " + q.unit + "/min over the last " +
                       std::to_string(t.window.size()) + " readings (limit " +
                       Fixed(rule.slopePerMin[static_cast<std::size_t>(row)], 3) + ")";
        }
        return why;
    }

    // Takes one reading and judges the window again. A miss below the limit returns early, leaving
    // the window and the stable flag as the last good reading set them.
    void Read(Track& t)
    {
        const CalReply reply = line_.Transact(MeasurementRequest(t.station));
        if (!reply.ok || reply.words.size() < 3) {
            if (++t.misses >= kMissesAllowed) {
                t.failed = true;
                t.why = "stopped answering: " +
                        (reply.ok ? std::string("a reply without the measurements") : reply.problem);
            }
            return;
        }
        t.misses = 0;
        Sample s;
        // Taken after the reply, so time spent on the line is part of the spacing the slope is
        // computed from.
        s.t = clock_.Seconds();
        for (std::size_t i = 0; i < 3; ++i)
            s.v[i] = reply.words[i] / 100.0;
        t.window.push_back(s);
        const auto n = static_cast<std::size_t>(plan_.rule.Readings());
        while (t.window.size() > n)
            t.window.pop_front();
        // A window that is not full cannot be stable, however quiet: two equal readings would
        // otherwise pass with no spread and no slope.
        t.stable = t.window.size() == n;
        for (int row : plan_.rows) {
            const auto r = static_cast<std::size_t>(row);
            // The margin absorbs rounding in doubles: 20.30 - 20.20 comes out slightly above 0.10
            // and would miss a limit of 0.10 it meets.
            t.stable = t.stable && t.Spread(row) <= plan_.rule.spread[r] + 1e-9 &&
                       std::fabs(t.SlopePerMin(row)) <= plan_.rule.slopePerMin[r] + 1e-9;
        }
    }

    void Report(const char* phase, double elapsed)
    {
        if (!hooks_.progress)
            return;
        CalProgress p;
        p.phase = phase;
        p.elapsedS = elapsed;
        p.limitS = plan_.rule.limitS;
        p.readingsNeeded = plan_.rule.Readings();
        for (const Track& t : tracks_) {
            // Leaves out stations whose verdicts are all given; a failed reference is still shown.
            if (t.failed && !t.reference && !HasOpen(t.station))
                continue;
            CalStationProgress s;
            s.station = t.station;
            s.reference = t.reference;
            s.stable = t.stable;
            s.failed = t.failed;
            s.readings = static_cast<int>(t.window.size());
            // With no reading yet the figures keep their defaults, and readings = 0 tells the
            // receiver so.
            if (!t.window.empty()) {
                s.latest = t.window.back().v;
                for (int row = 0; row < 3; ++row) {
                    s.mean[static_cast<std::size_t>(row)] = t.Mean(row);
                    s.spread[static_cast<std::size_t>(row)] = t.Spread(row);
                    s.slopePerMin[static_cast<std::size_t>(row)] = t.SlopePerMin(row);
                }
            }
            p.stations.push_back(s);
        }
        hooks_.progress(p);
    }

    // False when the operator stopped it.
    bool WaitStable(const char* phase)
    {
        // True does not mean that all settled: the outcome is on the tracks, as stable or as
        // failed with a reason, and the caller has to look there.
        const double start = clock_.Seconds();
        for (;;) {
            const double round = clock_.Seconds();
            // "all" covers every track still in the wait, the reference too; "any" counts just the
            // stations under calibration, since a reference alone has nothing to be compared with.
            bool all = true, any = false;
            for (Track& t : tracks_) {
                if (t.failed)
                    continue;
                Read(t);
                if (!t.failed) {
                    any = any || !t.reference;
                    all = all && t.stable;
                }
            }
            const double elapsed = clock_.Seconds() - start;
            Report(phase, elapsed);
            const Track* ref = RefTrack();
            // Ends early when everything left is stable, when no station is left, or when the
            // reference is gone, as waiting on could not give a result.
            if (all || !any || (ref && ref->failed))
                return true;
            // Checked after a full round, so at least one reading is tried and the wait can run
            // past the limit by the length of a round.
            if (elapsed >= plan_.rule.limitS) {
                for (Track& t : tracks_)
                    if (!t.failed && !t.stable) {
                        t.failed = true;
                        t.why = Unstable(t);
                    }
                return true;
            }
            // Measured from the start of the round: with an interval of 10 s and a round of 3 s it
            // waits 7 s. A round longer than the interval still calls Wait(0), which lets the
            // operator stop.
            const double left = round + plan_.rule.intervalS - clock_.Seconds();
            if (!clock_.Wait(std::max(0.0, left)))
                return false;
        }
    }

    const Track* RefTrack() const
    {
        for (const Track& t : tracks_)
            if (t.reference)
                return &t;
        return nullptr;
    }

    // Fills the planned rows from the typed values or from the reference station's means. On false
    // the reason is in referenceWhy_ and the output is untouched.
    bool TakeReference(std::array<double, 3>* out, const char* phase)
    {
        const Track* ref = RefTrack();
        if (!ref) {
            for (int row : plan_.rows)
                (*out)[static_cast<std::size_t>(row)] = plan_.reference[static_cast<std::size_t>(row)].value_or(0);
            return true;
        }
        if (ref->failed) {
            referenceWhy_ =
                "the reference, station " + std::to_string(ref->station) + ", " + ref->why + " (" + phase + ")";
            return false;
        }
        for (int row : plan_.rows)
            (*out)[static_cast<std::size_t>(row)] = ref->Mean(row);
        return true;
    }

    CalUncertainty Budget(const CalWindow& w, int row) const
    {
        return EstimateUncertainty(w, plan_.rule.windowS, plan_.referenceUncertainty[static_cast<std::size_t>(row)]);
    }

    // Goes in three passes: the as-found figures for all, then the check of the reference, then
    // the offsets. A result still open at the end has both its old and its planned offset, which
    // Write relies on.
    void AsFound()
    {
        const std::string when = ToTheSecond(clock_.Timestamp());
        for (CalResult& r : results_) {
            if (!Open(r))
                continue;
            const Track& t = *TrackOf(r.station);
            const auto row = static_cast<std::size_t>(r.row);
            r.reference = reference_[row];
            r.foundWindow = t.Window(r.row);
            r.asFound = r.foundWindow->mean;
            r.foundTime = when;
            r.foundInTolerance = std::fabs(*r.asFound - *r.reference) <= r.tolerance + 1e-9;
            r.uncertainty = Budget(*r.foundWindow, r.row);
        }
        // A reference station that reads outside the range is broken, whatever its stability.
        if (plan_.referenceStation)
            for (int row : plan_.rows) {
                std::string why;
                if (!ReferencePlausible(row, reference_[static_cast<std::size_t>(row)], &why)) {
                    FinishOpen(CalVerdict::NotAdjusted,
                               "the reference, station " + std::to_string(*plan_.referenceStation) + ", reads " + why);
                    return;
                }
            }
        for (CalResult& r : results_) {
            if (!Open(r))
                continue;
            const CalReply old = line_.Transact(CalOffsetReadRequest(r.station, r.row));
            if (!old.ok || old.words.empty()) {
                // Closes all open quantities of the station, so later turns of this loop skip them
                // instead of waiting on a silent sensor again.
                FinishStation(r.station, CalVerdict::NotAdjusted,
                              "stopped answering: " + (old.ok ? std::string("no offset in the reply") : old.problem));
                continue;
            }
            // Kept as whole hundredths so that the new offset is computed and compared with the
            // limit in integers.
            const long oldHundredths = Signed(old.words[0]);
            r.oldOffset = oldHundredths / 100.0;
            r.newOffset = r.oldOffset;  // what it holds until a write changes it
            const double error = *r.asFound - *r.reference;
            if (plan_.verifyOnly) {
                const bool in = std::fabs(error) <= r.tolerance + 1e-9;
                Finish(r, in ? CalVerdict::Pass : CalVerdict::Fail,
                       "verify only, nothing written: as found " + Fixed(error) + " from the reference");
                continue;
            }
            const long next = NewOffsetHundredths(oldHundredths, *r.reference, *r.asFound);
            // Turned away here, before WordOf would have to fit a value beyond the range into a
            // register.
            if (next > kOffsetLimitHundredths || next < -kOffsetLimitHundredths) {
                Finish(r, CalVerdict::NotAdjusted,
                       "the offset would become " + Fixed(next / 100.0) + ", outside -327.67..327.67");
                continue;
            }
            r.plannedOffset = next / 100.0;
        }
    }

    // Judges the change, not the offset itself: from 0.20 to 1.30 is a correction of 1.10, large
    // under a limit of 1.00. Both offsets must be set.
    bool Large(const CalResult& r) const
    {
        const double correction = *r.plannedOffset - *r.oldOffset;
        return std::fabs(correction) > plan_.maxCorrection[static_cast<std::size_t>(r.row)] + 1e-9;
    }

    // Asks for leave, then writes each offset in turn. False means that nothing was left to write
    // or the operator declined, so no second wait is needed.
    bool Write()
    {
        std::vector<CalPlannedWrite> planned, large;
        for (const CalResult& r : results_)
            if (Open(r)) {
                const CalPlannedWrite w{r.station,
                                        r.row,
                                        *r.oldOffset,
                                        *r.plannedOffset,
                                        *r.plannedOffset - *r.oldOffset,
                                        Large(r)};
                planned.push_back(w);
                if (w.large)
                    large.push_back(w);
            }
        if (planned.empty())
            return false;
        // Without a confirm hook the writes go ahead; a hook sees the whole list once, the large
        // ones included.
        if (hooks_.confirm && !hooks_.confirm(planned)) {
            FinishOpen(CalVerdict::NotAdjusted, "the operator declined the write");
            return false;
        }
        // The operator is asked about large corrections when there are some and the plan does not
        // already allow them. With no hook the answer is no, and just the large ones are dropped
        // below.
        const bool largeAllowed = plan_.allowLarge || (!large.empty() && hooks_.allowLarge && hooks_.allowLarge(large));
        for (CalResult& r : results_) {
            if (!Open(r) || !r.plannedOffset || largeAllowed || !Large(r))
                continue;
            const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
            Finish(r, CalVerdict::NotAdjusted,
                   "the correction would be " + Signed2(*r.plannedOffset - *r.oldOffset) + " " + q.unit +
                       ", more than " + Fixed(plan_.maxCorrection[static_cast<std::size_t>(r.row)]) +
                       " without leave to make a large one");
        }
        for (CalResult& r : results_) {
            if (!Open(r) || !r.plannedOffset)
                continue;
            Track& t = *TrackOf(r.station);
            const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
            std::string notSent;
            // The order counts: Wait(0) serves as a check for a stop, and the Writing line comes
            // last so that it reaches the record when the write is really about to follow.
            if (t.failed)
                notSent = "not sent: " + t.why;
            else if (!recordOk_)
                notSent = "not sent: the record could not be written";
            else if (!clock_.Wait(0))
                notSent = "not sent: stopped by the operator during the writes";
            else if (!NoteInterim(r, CalVerdict::Writing))
                notSent = "not sent: the record could not be written";
            if (!notSent.empty()) {
                r.write = kWriteNotSent;
                Finish(r, CalVerdict::NotAdjusted, notSent);
                continue;
            }
            const long next = std::lround(*r.plannedOffset * 100);
            const std::uint16_t word = WordOf(next);
            const CalReply echo = line_.Transact(CalOffsetWriteRequest(r.station, r.row, word));
            // Whatever the echo said, the sensor is asked what it holds now.
            const CalReply back = line_.Transact(CalOffsetReadRequest(r.station, r.row));
            // The echo must name both the register and the value; an answer about another register
            // does not confirm this write.
            const bool echoed = echo.ok && echo.words.size() >= 2 && echo.words[0] == OffsetWriteRegister(r.row) &&
                                echo.words[1] == word;
            const bool read = back.ok && !back.words.empty();
            if (read)
                r.newOffset = Signed(back.words[0]) / 100.0;
            else
                r.newOffset.reset();
            // Stays open on purpose: holding the right offset is not yet a pass, and the as-left
            // reading decides.
            if (echoed && read && back.words[0] == word) {
                r.write = kWriteWritten;
                NoteInterim(r, CalVerdict::Adjusted);
                continue;
            }
            std::string why;
            if (echoed) {
                r.write = read ? kWriteReadbackMismatch : kWriteNoReadback;
                why = read ? "read back " + Fixed(*r.newOffset) + " after writing " + Fixed(next / 100.0)
                           : "the write was echoed, then the read-back got " + Problem(back) +
                                 ": what it holds is unknown";
            } else {
                // Three cases: an answer with other contents, an exception from the station, or no
                // usable answer at all.
                r.write = echo.ok ? kWriteEchoMismatch : echo.exception ? kWriteException : kWriteNoEcho;
                why = echo.ok ? std::string("the write's echo does not carry the offset written")
                              : "the write got " + Problem(echo);
                why += read ? "; it holds " + Fixed(*r.newOffset)
                            : "; the read-back got " + Problem(back) + ": what it holds is unknown";
            }
            // An exception or a read-back would show that the station is still there. With
            // neither, marking the track failed stops its remaining writes, and offsets written
            // earlier are put back and failed in AsLeft.
            if (!echo.ok && !echo.exception && !read) {
                // Gone: its other quantities are not sent, and no wait for an as-left.
                why = "stopped answering at the write: " + Problem(echo) + "; what it holds is unknown";
                t.failed = true;
                t.why = "station " + std::to_string(r.station) + " stopped answering at the write of " + q.name;
            }
            // The reason is built before this call, because PutBack replaces newOffset with what
            // the sensor holds after the restore.
            PutBack(r);
            Finish(r, CalVerdict::Fail, why);
        }
        // True even if no write succeeded. Run then takes stations without open results out of the
        // wait, which ends after one round if none is left.
        return true;
    }

    void AsLeft(const std::array<double, 3>& after)
    {
        // A reference that moved more than the tolerance between the two means has no single
        // value to judge against.
        std::array<std::string, 3> moved;
        if (plan_.referenceStation)
            for (int row : plan_.rows) {
                const auto i = static_cast<std::size_t>(row);
                const double by = after[i] - reference_[i];
                // With a tolerance of 0.30, a reference going from 20.00 to 20.35 moved by +0.35,
                // and this quantity fails on every station still open.
                if (std::fabs(by) > plan_.tolerance[i] + 1e-9)
                    moved[i] = "the reference, station " + std::to_string(*plan_.referenceStation) + ", moved by " +
                               Signed2(by) + " " + kCalQuantities[i].unit +
                               " between the as-found and the as-left, more than the tolerance " +
                               Fixed(plan_.tolerance[i]);
            }
        const std::string when = ToTheSecond(clock_.Timestamp());
        for (CalResult& r : results_) {
            if (!Open(r))
                continue;
            const Track& t = *TrackOf(r.station);
            const auto row = static_cast<std::size_t>(r.row);
            r.referenceAfter = after[row];
            // Covers stations lost or unsettled in the second wait as well as those that went
            // silent during the writes.
            if (t.failed) {
                PutBack(r);
                Finish(r, CalVerdict::Fail, "after the write, " + t.why);
                continue;
            }
            r.leftWindow = t.Window(r.row);
            r.asLeft = r.leftWindow->mean;
            r.leftTime = when;
            r.uncertainty = Budget(*r.leftWindow, r.row);
            // Compared with the reference of the second wait, so a small drift both share does not
            // count as an error.
            r.errorAfter = *r.asLeft - after[row];
            const bool in = std::fabs(*r.errorAfter) <= r.tolerance + 1e-9;
            if (in && moved[row].empty()) {
                Finish(r, CalVerdict::Pass, "");
                continue;
            }
            PutBack(r);
            Finish(r, CalVerdict::Fail,
                   !moved[row].empty()
                       ? moved[row]
                       : "as left " + Fixed(*r.errorAfter) + " from the reference, beyond the tolerance");
        }
    }

    const CalibrationPlan& plan_;
    CalibrationLine& line_;
    CalibrationClock& clock_;
    const CalibrationHooks& hooks_;
    std::vector<Track> tracks_;
    std::vector<CalResult> results_;
    std::array<double, 3> reference_{};
    // Set by TakeReference when it returns false, and used by Run as the reason for the results it
    // then closes.
    std::string referenceWhy_;
    std::string restoreWhy_;  // what PutBack did, for the Finish that follows it
    // Goes from true to false at the first failed record line and is not set back.
    bool recordOk_ = true;
};

}  // namespace

// Blocks until the run is over. Each call builds its own Procedure, so nothing carries over from
// one calibration to the next.
std::vector<CalResult> RunCalibration(const CalibrationPlan& plan, CalibrationLine& line, CalibrationClock& clock,
                                      const CalibrationHooks& hooks)
{
    return Procedure(plan, line, clock, hooks).Run();
}

}  // namespace zt
