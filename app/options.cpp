/*
 * Turns the command line into an Options record, or into one error message that the caller prints.
 * Parsing goes in stages: the syntax first, then help and version, which end the work early, then
 * stray arguments, then the rules between options, and last the values. The first failure stops
 * everything, so options read before it are already stored when false comes back. Numeric fields
 * are written only when their option was given, which leaves the defaults of Options to stand for
 * "not given".
 */
#include "options.h"

#include <QCommandLineParser>
#include <cstdio>

#include "link.h"
#include "port_map.h"

namespace zt {

namespace {

// A whole number from `low` to `high` for the option `name`; `unit` says what it counts
// (" of milliseconds") or is empty.
bool WholeNumber(const QString& name, const QString& text, int low, int high, const char* unit, int* value,
                 QString* error)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // toInt clears ok for empty text, for "5.5" and for a number too large for an int, so those
    // end here like a value out of range. With limits 1 and 60000, "60000" passes and "60001" is
    // refused. *value is still untouched at this point. The user's text goes into the message
    // last, so a "%1" typed in it is not taken for a placeholder.
    if (!ok || n < low || n > high) {
        *error = QStringLiteral("--%1 takes a whole number%2 from %3 to %4, not '%5'")
                     .arg(name, QLatin1String(unit))
                     .arg(low)
                     .arg(high)
                     .arg(text);
        return false;
    }
    *value = n;
    return true;
}

// Fixes the upper limit for every time option at 60000, one minute; the caller picks the lower
// one, because zero is a usable delay but not a usable reply timeout.
bool Milliseconds(const QString& name, const QString& text, int low, int* ms, QString* error)
{
    return WholeNumber(name, text, low, 60000, " of milliseconds", ms, error);
}

}  // namespace

// Expects a fresh Options, since pins are appended to whatever the list holds. *exitNow is written
// only once the syntax has been accepted, so the caller initialises it. The application object
// must exist and carry its name and version before the call, as the version text is taken from
// there.
bool ParseOptions(const QStringList& arguments, Options* options, QString* error, bool* exitNow)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test and configuration tool for the ZT55W31 sensor (Modbus RTU)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Talk to a simulated sensor inside the program, on the saved "
                                                 "port (port 1 when none is saved)."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Pin port number N (1-16) to DEVICE, e.g. 1=/dev/ttyUSB0, or "
                                                 "to a sensor on the network: 2=tcp://HOST:PORT (RTU over "
                                                 "TCP), 3=modbus-tcp://HOST:502 (Modbus TCP); IPv6 addresses "
                                                 "in brackets. Repeatable; pins kept in ports.set beside "
                                                 "comm.set are read first."),
                                  QStringLiteral("N=DEVICE"));
    const QCommandLineOption settingsDir(QStringLiteral("settings-dir"),
                                         QStringLiteral("Keep comm.set in DIR (created when missing) instead of "
                                                        "the executable's directory, or the user's "
                                                        "configuration directory where that is not "
                                                        "writable."),
                                         QStringLiteral("DIR"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append every request and serial event to FILE, one line each."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Record every measurement into FILE (CSV) from the start, after "
                                                   "the lines of an earlier recording it holds; any other existing "
                                                   "file is refused."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption trend(QStringLiteral("trend"),
                                   QStringLiteral("Open the trend window (数据曲线) at start."));
    const QCommandLineOption replyTimeout(
        QStringLiteral("reply-timeout"),
        QStringLiteral("Wait up to MS milliseconds after a request for its reply before the next request may go "
                       "out (default %1).")
            .arg(kDefaultReplyTimeoutMs),
        QStringLiteral("MS"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Send a request again after no reply, an incomplete one or one with a bad CRC, up to N "
                       "times (default %1), as zt55w31-cli's --retries does.")
            .arg(kDefaultRetries),
        QStringLiteral("N"));
    const QCommandLineOption demoTurnaround(QStringLiteral("demo-turnaround"),
                                            QStringLiteral("With --demo: the simulated sensor starts its reply MS "
                                                           "milliseconds after a request (default 5)."),
                                            QStringLiteral("MS"));
    const QCommandLineOption demoJitter(QStringLiteral("demo-jitter"),
                                        QStringLiteral("With --demo: each reply starts up to MS milliseconds later "
                                                       "still, at random (default 0)."),
                                        QStringLiteral("MS"));
    parser.addOptions({demo, port, settingsDir, log, record, trend, replyTimeout, retries, demoTurnaround, demoJitter});
    // parse() only reports an unknown option or a missing value; process() would print the message
    // and end the program itself, taking the decision away from the caller.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    *exitNow = false;
    // Tested before the remaining checks, so "--help stray" still prints the help and succeeds.
    // The text is printed here; the caller only has to leave.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *exitNow = true;
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        *exitNow = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return false;
    }
    options->demo = parser.isSet(demo);
    // The simulated sensor's timing: on a real port it would be ignored without a word, and the
    // operator would believe a slow sensor was being tried.
    QStringList demoOnly;
    // Collects the names first so that one message covers both: with the two options given and no
    // --demo it reads "--demo-turnaround and --demo-jitter belong to --demo".
    for (const QCommandLineOption* o : {&demoTurnaround, &demoJitter})
        if (parser.isSet(*o))
            demoOnly << QStringLiteral("--") + o->names().first();
    if (!options->demo && !demoOnly.isEmpty()) {
        *error = demoOnly.join(QStringLiteral(" and ")) +
                 (demoOnly.size() == 1 ? QStringLiteral(" belongs to --demo") : QStringLiteral(" belong to --demo"));
        return false;
    }
    // values() keeps the order of the command line, and so does the pins list. That order matters:
    // main() applies the pins one after another and opens the first one when no port is saved.
    for (const QString& value : parser.values(port)) {
        int n = 0;
        QString device;
        QString why;
        if (!PortMap::ParsePinOption(value, &n, &device, &why)) {
            *error = why;  // names the option and its value already
            return false;
        }
        options->pins.append({n, device});
    }
    // value() gives an empty string for an option that was not given, which is what main() tests
    // before opening a log or a recording. For a repeated option the last value counts.
    options->settingsDir = parser.value(settingsDir);
    options->logFile = parser.value(log);
    options->recordFile = parser.value(record);
    options->trend = parser.isSet(trend);
    // The lower limit is 1 because 0 in replyTimeoutMs already means the link's default.
    if (parser.isSet(replyTimeout) &&
        !Milliseconds(replyTimeout.names().first(), parser.value(replyTimeout), 1, &options->replyTimeoutMs, error))
        return false;
    // Here 0 is a real choice, no resending at all, so "not given" has to be the -1 that Options
    // starts with.
    if (parser.isSet(retries) &&
        !WholeNumber(retries.names().first(), parser.value(retries), 0, 100, "", &options->retries, error))
        return false;
    // Without the isSet() test an absent option would reach the number check as empty text and be
    // refused, instead of leaving the default of 5 in place.
    if (parser.isSet(demoTurnaround) && !Milliseconds(demoTurnaround.names().first(), parser.value(demoTurnaround), 0,
                                                      &options->demoTurnaroundMs, error))
        return false;
    if (parser.isSet(demoJitter) &&
        !Milliseconds(demoJitter.names().first(), parser.value(demoJitter), 0, &options->demoJitterMs, error))
        return false;
    return true;
}

}  // namespace zt
