/*
 * Saves unsent messages to a file and loads them again. Writing joins one JSON line per message
 * and swaps the finished file in under the final name; reading takes the whole file, splits it at
 * newlines and sorts each line into usable, damaged or unpublishable. The line writer and the line
 * parser must agree on keys and types, or saved messages come back as damaged.
 */
#include "fleet_spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

using Json = nlohmann::json;

// A flag that may be missing; false when present with another type.
bool OptionalFlag(const Json& j, const char* key, bool fallback, bool* out)
{
    const auto it = j.find(key);
    if (it == j.end()) {
        *out = fallback;
        return true;
    }
    if (!it->is_boolean())
        return false;
    *out = it->get<bool>();
    return true;
}

}  // namespace

bool ParseSpoolLine(std::string_view text, MqttMessage* out)
{
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next test too.
    const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object())
        return false;
    const auto topic = j.find("topic");
    const auto payload = j.find("payload");
    if (topic == j.end() || !topic->is_string() || payload == j.end() || !payload->is_string())
        return false;
    MqttMessage m;
    // Parsed into a local message, so *out is untouched when a line is refused.
    if (!OptionalFlag(j, "retain", false, &m.retain) || !OptionalFlag(j, "reading", true, &m.reading))
        return false;
    m.topic = topic->get<std::string>();
    m.payload = payload->get<std::string>();
    *out = std::move(m);
    return true;
}

std::string SpoolLine(const MqttMessage& m)
{
    // The dump escapes newlines inside strings, so a message always stays on one line. The spooled
    // mark is not saved.
    return Json({{"topic", m.topic}, {"payload", m.payload}, {"retain", m.retain}, {"reading", m.reading}})
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

SpoolContent ParseSpool(std::string_view text)
{
    SpoolContent out;
    out.found = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        MqttMessage m;
        std::string why;
        // Without its newline even a line of valid JSON counts as damaged, since the write may
        // have been cut short. So does a blank line.
        if (end == std::string_view::npos || !ParseSpoolLine(line, &m))
            ++out.damaged;
        else if (!PublishableTopic(m.topic, &why))
            ++out.unpublishable;
        else
            out.messages.push_back(std::move(m));
        // npos + 1 would wrap to 0 and the loop would never end, so the last piece is removed by
        // its size.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
}

SpoolContent ReadSpool(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    // The view into the temporary string is good until the call returns; the messages own their
    // copies.
    return ParseSpool(text.str());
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
    // Renaming on Windows does not replace an existing file.
    std::remove(path.c_str());
#else
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(temporary + " cannot be made");
    for (std::size_t done = 0; done < text.size();) {
        // A write may take only part of the text; done marks where the next one goes on.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close may change errno, which fail turns into the reason.
            const int e = errno;
            ::close(fd);
            errno = e;
            return fail(temporary + " cannot be written");
        }
        done += std::size_t(n);
    }
    // Before the rename, or a crash could leave the final name on a file whose data never reached
    // the disk.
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
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
    return true;
}

}  // namespace zt
