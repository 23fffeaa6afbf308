/*
 * Feeds measurement replies to three places: the in-memory history, the trend window if it has
 * been made, and the CSV recorder while it runs. OnReply filters and timestamps, AddMeasurement
 * distributes. Each start, stop or write failure of the recording goes through RecordingChanged,
 * which keeps the captions in step with the recorder. The trend window is made on first demand and
 * works on the same live history.
 */
#include "measurement_history.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "message_sink.h"
#include "trend_window.h"

namespace zt {

// Until SetTeller replaces it, tell_ shows its text through the message sink with an empty title.
MeasurementHistory::MeasurementHistory(QWidget& window, MessageSink& messages)
    : window_(window),
      messages_(messages),
      tell_([this](const QString& text, MessageIcon icon) { messages_.Show(&window_, text, QString(), icon); })
{
}

MeasurementHistory::~MeasurementHistory() { recorder_.Stop(); }

void MeasurementHistory::OnReply(const Request& request, const SensorReply& reply)
{
    // The sample's time is when the reply is handled here, by the computer's clock.
    if (request.kind == RequestKind::MeasurementRead && reply.ok() && !reply.words.empty())
        AddMeasurement(QDateTime::currentMSecsSinceEpoch(), MeasuredFromWords(reply.words));
}

void MeasurementHistory::AddMeasurement(qint64 msecsSinceEpoch, const MeasuredWords& words)
{
    SampleStore::Values values{kNotMeasured, kNotMeasured, kNotMeasured};
    for (std::size_t q = 0; q < kQuantities; ++q) {
        // Words count hundredths: 2345 becomes 23.45. A word that is not set leaves NaN, so the
        // trend can tell it from a measured zero.
        if (words[q])
            values[q] = static_cast<float>(*words[q] / 100.0);
    }
    live_.Append(msecsSinceEpoch, values);
    // Must follow the Append, so that the window finds the new sample in the store.
    if (trend_)
        trend_->SamplesAdded();

    if (!recorder_.IsRecording())
        return;
    QString why;
    if (!recorder_.Append(msecsSinceEpoch, words, &why)) {
        // The recorder has stopped already, so the samples that arrive while
        // the box is open are not written and not reported again. The box waits
        // until the reply's receive event is done: it is modal, and the link
        // must not take in the next reply from inside it.
        const QString text = QStringLiteral("记录文件写入失败，记录已停止。\n%1\n%2").arg(recorder_.Path(), why);
        // The captions lose their note at once, ahead of the queued box. With this object as the
        // call's context, Qt drops the box if the object is destroyed first.
        RecordingChanged();
        QMetaObject::invokeMethod(
            this, [this, text] { tell_(text, MessageIcon::Warning); }, Qt::QueuedConnection);
    }
}

void MeasurementHistory::ShowTrend()
{
    if (!trend_) {
        // The window is handed the asker in use at this moment; a later SetFileAsker changes only
        // files_ here.
        trend_ = std::make_unique<TrendWindow>(live_, messages_, *files_, folders_);
        if (place_)
            place_(*trend_);
        // A recording may have begun before the window existed, and it would otherwise learn of it
        // only at the next change.
        trend_->SetRecordingNote(RecordingNote());
    }
    trend_->show();
    trend_->raise();
    trend_->activateWindow();
}

bool MeasurementHistory::StartRecording(const QString& path, CsvRecorder::Mode mode)
{
    QString why;
    const bool ok = recorder_.Start(path, mode, &why);
    if (ok)
        folders_.Remember(path);
    // Runs on failure too, and before the message, so the captions show the recorder's real state
    // while the box is open.
    RecordingChanged();
    if (!ok)
        tell_(QStringLiteral("无法写入记录文件：%1\n%2").arg(path, why), MessageIcon::Warning);
    return ok;
}

void MeasurementHistory::AskAndStartRecording()
{
    const QString proposed =
        QDir(folders_.Folder())
            .filePath(QStringLiteral("测量记录-%1.csv")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path =
        files_->SaveFileName(&window_, texts::kStartRecording, proposed, QStringLiteral("CSV 文件 (*.csv)"));
    // The dialog has asked before an existing file is replaced.
    if (!path.isEmpty())
        StartRecording(path, CsvRecorder::Mode::Replace);
}

void MeasurementHistory::StopRecording()
{
    recorder_.Stop();
    RecordingChanged();
}

void MeasurementHistory::ToggleRecording()
{
    if (recorder_.IsRecording())
        StopRecording();
    else
        AskAndStartRecording();
}

void MeasurementHistory::RecordingChanged()
{
    const QString note = RecordingNote();
    emit RecordingNoteChanged();
    if (trend_)
        trend_->SetRecordingNote(note);
}

QString MeasurementHistory::RecordingNote() const
{
    // Only the file name is shown, without its folder; the leading separator lets captions append
    // the note as it is.
    return recorder_.IsRecording() ? QStringLiteral(" - 记录中：") + QFileInfo(recorder_.Path()).fileName() : QString();
}

void MeasurementHistory::Shutdown()
{
    // Stopping first updates the trend window's caption while it is still open. The window is
    // closed here but stays owned by trend_.
    StopRecording();
    if (trend_)
        trend_->close();
}

}  // namespace zt
