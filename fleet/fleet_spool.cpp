/*
 * Turns MQTT messages into lines of JSON on disk and back, with a bound on how many are held while
 * reading. ReadSpool passes the file in pieces to a SpoolReader: Feed joins the pieces into lines,
 * Line judges each one and files it in Kept, and Finish hands over what survived together with the
 * counts. Kept's list owns the messages and its other containers point into it, so they must
 * change together. CheckSpoolFolder tries in advance what WriteSpool does later, under the same
 * temporary name.
 */
#include "fleet_spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <unordered_map>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "checked_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

using Json = nlohmann::json;

// Far longer than any message the poller writes (a discovery message is under 1 KB).
constexpr std::size_t kMaxSpoolLine = 64 * 1024;

// A flag that may be missing; false when present with another type.
bool OptionalFlag(const Json& j, const char* key, bool fallback, bool* out)
{
    const auto it = j.find(key);
    if (it == j.end()) {
        *out = fallback;
        return true;
    }
    // An explicit null is present but no boolean, so it fails instead of taking the fallback.
    if (!it->is_boolean())
        return false;
    *out = it->get<bool>();
    return true;
}

}  // namespace

bool ParseSpoolLine(std::string_view text, MqttMessage* out)
{
    // With exceptions off, bad JSON gives a discarded value, which is no object and fails the next
    // test.
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object())
        return false;
    const auto topic = j.find("topic");
    const auto payload = j.find("payload");
    if (topic == j.end() || !topic->is_string() || payload == j.end() || !payload->is_string())
        return false;
    MqttMessage m;
    // A line without "reading" counts as a reading, although MqttMessage itself defaults to false;
    // it then falls under the bound for readings.
    if (!OptionalFlag(j, "retain", false, &m.retain) || !OptionalFlag(j, "reading", true, &m.reading))
        return false;
    m.topic = topic->get<std::string>();
    m.payload = payload->get<std::string>();
    *out = std::move(m);
    return true;
}

std::string SpoolLine(const MqttMessage& m)
{
    // Without indentation the dump is one line, and a line break inside a payload is escaped, so a
    // message can never split into two. Invalid UTF-8 is replaced rather than thrown on.
    return Json({{"topic", m.topic}, {"payload", m.payload}, {"retain", m.retain}, {"reading", m.reading}})
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The messages kept, in the file's order, with what finds the oldest reading, the oldest state
// message and the retained one of a topic in constant time.
struct SpoolReader::Kept {
    using List = std::list<MqttMessage>;
    // A std::list, because the iterators held below must stay valid while other messages are
    // inserted or erased.
    List all;
    std::deque<List::iterator> readings;  // oldest first
    // A list rather than a deque: a superseded state message may leave from the middle.
    std::list<List::iterator> states;     // oldest first
    std::unordered_map<std::string, std::list<List::iterator>::iterator> retained;  // by topic

    // `s` is taken by value: callers pass the iterator stored in `retained`, and that entry is
    // erased here before `s` is used for the last time.
    void DropState(std::list<List::iterator>::iterator s)
    {
        const List::iterator m = *s;
        if (m->retain) {
            const auto r = retained.find(m->topic);
            if (r != retained.end() && r->second == s)
                retained.erase(r);
        }
        // Last use of the message: its topic was needed for the lookup above.
        all.erase(m);
        states.erase(s);
    }
};

SpoolReader::SpoolReader(std::size_t keep) : keep_(keep), kept_(std::make_unique<Kept>()) { out_.found = true; }

// Defined here because unique_ptr needs the complete Kept to delete it.
SpoolReader::~SpoolReader() = default;

void SpoolReader::Line(std::string_view line)
{
    MqttMessage m;
    std::string why;
    if (!ParseSpoolLine(line, &m)) {
        ++out_.damaged;
        return;
    }
    if (!PublishableTopic(m.topic, &why)) {
        ++out_.unpublishable;
        return;
    }
    Kept& k = *kept_;
    const auto it = k.all.insert(k.all.end(), std::move(m));
    if (it->reading) {
        k.readings.push_back(it);
        // The new reading goes in before the oldest leaves: with keep 2 and readings A, B, C, the
        // size reaches 3, A is erased and B and C stay. With keep 0 the new one itself goes.
        if (k.readings.size() > keep_) {
            k.all.erase(k.readings.front());
            k.readings.pop_front();
            ++out_.dropped;
        }
        return;
    }
    if (it->retain) {
        const auto r = k.retained.find(it->topic);
        if (r != k.retained.end()) {
            // The earlier message goes before the new one is counted, so replacing a topic's state
            // at the bound pushes out no other topic. The new one keeps its own, later place in
            // the order.
            k.DropState(r->second);
            ++out_.superseded;
        }
    }
    const auto s = k.states.insert(k.states.end(), it);
    if (it->retain)
        k.retained[it->topic] = s;
    // Checked after the topic is registered, so that DropState also clears the map entry if the
    // message dropped is the new one.
    if (k.states.size() > keep_) {
        k.DropState(k.states.begin());
        ++out_.dropped;
    }
}

void SpoolReader::Feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Tested before appending, so partial_ never exceeds the bound: 65,000 bytes held plus a
        // piece of 600 makes 65,600, over 65,536, and the line is given up.
        if (!overlong_ && partial_.size() + piece.size() > kMaxSpoolLine) {
            overlong_ = true;  // no message is this long: skipped without holding it
            partial_.clear();
        }
        if (end == std::string_view::npos) {
            if (!overlong_)
                partial_.append(piece);
            return;
        }
        if (overlong_)
            ++out_.damaged;
        else if (partial_.empty())
            Line(piece);
        else {
            partial_.append(piece);
            Line(partial_);
            partial_.clear();
        }
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

SpoolContent SpoolReader::Finish()
{
    // WriteSpool ends each message with a line break, so a rest without one was cut short, and is
    // counted even if it would parse.
    if (overlong_ || !partial_.empty())
        ++out_.damaged;
    overlong_ = false;
    partial_.clear();
    out_.messages.assign(std::make_move_iterator(kept_->all.begin()), std::make_move_iterator(kept_->all.end()));
    // Fresh state and zeroed counts let the reader be fed again from the start.
    kept_ = std::make_unique<Kept>();
    SpoolContent out = std::move(out_);
    out_ = SpoolContent{};
    out_.found = true;
    return out;
}

SpoolContent ParseSpool(std::string_view text, std::size_t keep)
{
    SpoolReader reader(keep);
    reader.Feed(text);
    return reader.Finish();
}

bool ReadSpool(const std::string& path, std::size_t keep, SpoolContent* out, std::string* why,
               const std::function<bool()>& stopped)
{
    *out = SpoolContent{};
    CheckedFile file;
    bool absent = false;
    // Only an absent file makes a failed open a success, with *out left empty.
    if (!file.Open(path, why, &absent))
        return absent;
    SpoolReader reader(keep);
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const long n = file.Read(chunk.data(), chunk.size(), why);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        reader.Feed(std::string_view(chunk.data(), std::size_t(n)));
        // A stop still returns true with what was read so far; a line cut at that point counts as
        // damaged.
        if (stopped && stopped())
            break;
    }
    *out = reader.Finish();
    return true;
}

bool CheckSpoolFolder(const std::string& path, std::string* why, std::string* warning)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    // "spool" gives ".", "/spool" gives "/", and "/var/lib/spool" gives "/var/lib".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        *why = "its folder " + folder + " cannot be used: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "its folder " + folder + " is no directory";
        return false;
    }
#ifndef _WIN32
    // What the stop does: a file made beside it. access() would miss a read-only mount's
    // finer cases and cannot see a full disk.
    const std::string probe = path + ".new";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return true;  // left by a write that was cut short; the next write replaces it
        const int e = errno;
        if (e == ENOSPC || e == EDQUOT) {
            *warning = "the spool's folder " + folder + " has no room (" + std::strerror(e) +
                       "): what a stop cannot publish would be lost";
            return true;
        }
        *why = "its folder " + folder + " takes no file: " + std::strerror(e);
        return false;
    }
    const char byte = '\n';
    // A full disk may still let an empty file be made, so a byte is written and flushed as well.
    const bool room = ::write(fd, &byte, 1) == 1 && ::fsync(fd) == 0;
    // Saved now, since close and unlink may overwrite errno.
    const int e = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!room)
        *warning = "the spool's folder " + folder + " takes no data (" + std::strerror(e) +
                   "): what a stop cannot publish would be lost";
#endif
    return true;
}

bool WriteSpool(const std::string& path, const std::vector<MqttMessage>& messages, std::string* error)
{
    std::string text;
    for (const MqttMessage& m : messages)
        text += SpoolLine(m) + '\n';
    const std::string temporary = path + ".new";
    auto fail = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    };
#ifdef _WIN32
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            return fail(temporary + " cannot be written");
    }
    std::remove(path.c_str());
#else
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(temporary + " cannot be made");
    // write may take only a part: of 100,000 bytes, if 60,000 go first, the next call offers the
    // remaining 40,000 from that offset.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // fail reads errno for its text, so the value from before close is put back.
            const int e = errno;
            ::close(fd);
            errno = e;
            return fail(temporary + " cannot be written");
        }
        done += std::size_t(n);
    }
    // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return fail(temporary + " cannot be flushed to disk");
    }
    if (::close(fd) != 0)
        return fail(temporary + " cannot be written");
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(temporary + " cannot be renamed to " + path);
#ifndef _WIN32
    // The rename itself is on disk only once the folder is.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
    return true;
}

}  // namespace zt
