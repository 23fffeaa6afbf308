#pragma once

#include <QString>

#include "serial_port.h"

namespace zt {

// Texts of a cyclic query that cannot proceed, for the red light's tooltip.
namespace texts {
inline const QString kCycleStalledFormat = QStringLiteral("循环查询无法进行：连续 %1 次没有收到有效回复");
}  // namespace texts

// Whether the cyclic query gets anywhere. Each exchange of the cycle that ends without a usable
// reply counts; after kStallAfter of them in a row the cycle cannot proceed, and the window says
// so with its red light until a usable reply comes: the light would otherwise stay yellow,
// as if the reply were on its way, with the boxes as they were.
class CycleWatch {
public:
    static constexpr int kStallAfter = 3;

    // A new cycle: nothing counted yet.
    void Start() { failed_ = 0; }
    // One finished exchange: `problem` is why it gave no usable reply (the link's words, empty
    // when it did), `drops` what the port dropped meanwhile. Returns whether Stalled() or
    // Tip() changed.
    bool Note(bool cycling, const QString& problem, const PortDrops& drops);
    bool Stalled() const { return failed_ >= kStallAfter; }
    // The lines for the light's tooltip, in the window's language; empty unless stalled.
    QString Tip() const;

private:
    int failed_ = 0;
    QString problem_;
    PortDrops drops_;
};

}  // namespace zt
