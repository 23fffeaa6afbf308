#pragma once

#include <QWidget>
#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace zt {

// The readings of one calibration as they settle: a strip per quantity calibrated with the
// readings against time, the reference as a dashed line, and the band of the stability window
// (the last N readings, min to max) green once the procedure calls them stable.
class SettlingPlot : public QWidget {
    Q_OBJECT
public:
    explicit SettlingPlot(QWidget* parent = nullptr);

    // A new calibration of these rows (0 temperature, 1 humidity, 2 pressure).
    void Restart(const std::vector<int>& rows, const std::array<std::optional<double>, 3>& reference,
                 const std::array<double, 3>& spreadLimit);
    void AddReading(double seconds, const std::array<double, 3>& values);
    // From the procedure's progress: how many of the newest readings form its window.
    void SetWindow(int readings, bool stable);
    // The offsets were written here; the readings after it are the as-left. The line steps there
    // from the last reading before to the first after, instead of a ramp across the wait between.
    void MarkWrite(double seconds);

    std::size_t Readings() const { return points_.size(); }
    std::optional<double> WrittenAt() const { return written_; }
    QSize sizeHint() const override { return {640, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the picture shows, in words, for screen readers: the latest reading of each quantity
    // against its reference, and whether the window is stable.
    void Describe();

    struct Point {
        double t;
        std::array<double, 3> v;
    };
    std::vector<int> rows_;
    std::array<std::optional<double>, 3> reference_;
    std::array<double, 3> limit_{};
    std::deque<Point> points_;
    int window_ = 0;
    bool stable_ = false;
    std::optional<double> written_;
};

}  // namespace zt
