#pragma once

#include <QString>

#include "sample_store.h"

namespace zt {

// Reads a measurement CSV (the window's recording or the companion's
// `watch --csv`) into *store. A damaged file is refused whole with a reason
// naming the line; only an unfinished last line, as a crash leaves it, is
// passed over. *store is only touched on success.
bool LoadMeasurementFile(const QString& path, SampleStore* store, QString* error);

}  // namespace zt
