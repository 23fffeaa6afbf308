#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "csv_recorder.h"
#include "reply_check.h"
#include "requests.h"
#include "file_asker.h"
#include "measurement_csv.h"
#include "message_sink.h"
#include "recent_folder.h"
#include "sample_store.h"

class QWidget;

namespace zt {

class MessageSink;
class TrendWindow;

namespace texts {
inline const QString kStartRecording = QStringLiteral("开始记录…");
inline const QString kStopRecording = QStringLiteral("停止记录");
}  // namespace texts

// The measurements over time: every measurement reply becomes a sample of the
// history that the trend window shows, and a line of the CSV file while
// recording. The main window's menus and shortcuts (ui/history_menus.h) reach it;
// `window` is the parent of its dialogs and message boxes.
class MeasurementHistory : public QObject {
    Q_OBJECT
public:
    MeasurementHistory(QWidget& window, MessageSink& messages);
    ~MeasurementHistory() override;

    // Where the folder of the last file dialog is kept between runs.
    void SetFolderStore(const QString& iniPath) { folders_.SetStore(iniPath); }
    const RecentFolder& Folders() const { return folders_; }
    // Tests answer the file dialogs themselves.
    void SetFileAsker(FileAsker* files) { files_ = files ? files : &qtFiles_; }
    // How the operator is told of trouble; the main window passes its own message boxes,
    // which hold the cycle's ticks while one is open.
    using Teller = std::function<void(const QString& text, MessageIcon icon)>;
    void SetTeller(Teller tell) { tell_ = std::move(tell); }
    // Where the trend window goes when it is first made, before it shows.
    using Placer = std::function<void(QWidget& trend)>;
    void SetTrendPlacer(Placer place) { place_ = std::move(place); }

    // A reply the link has taken; only a checked reply to a measurement read is a sample.
    void OnReply(const Request& request, const SensorReply& reply);
    void AddMeasurement(qint64 msecsSinceEpoch, const MeasuredWords& words);

    void ShowTrend();
    TrendWindow* Trend() const { return trend_.get(); }
    const SampleStore& Live() const { return live_; }

    // Starts recording into path, after what it holds (Append) or anew (Replace);
    // tells the operator when it cannot.
    bool StartRecording(const QString& path, CsvRecorder::Mode mode = CsvRecorder::Mode::Append);
    void AskAndStartRecording();
    void StopRecording();
    void ToggleRecording();
    bool Recording() const { return recorder_.IsRecording(); }
    QString RecordingPath() const { return recorder_.Path(); }

    // The main window closes: recording ends, the trend window goes too.
    void Shutdown();

    // What the captions add while recording (" - 记录中：<file>"), empty otherwise.
    QString RecordingNote() const;

signals:
    // Recording started or stopped, and so the note changed.
    void RecordingNoteChanged();

private:
    void RecordingChanged();

    QWidget& window_;
    MessageSink& messages_;
    Teller tell_;
    Placer place_;
    QtFileAsker qtFiles_;
    FileAsker* files_ = &qtFiles_;
    SampleStore live_;
    CsvRecorder recorder_;
    std::unique_ptr<TrendWindow> trend_;
    RecentFolder folders_;
};

}  // namespace zt
