#pragma once

class QCoreApplication;

namespace zt {

// Loads Qt's own Chinese texts, so that what Qt draws itself (the message
// boxes' "确定", the edit fields' context menus) matches the all-Chinese
// window. False when they are not installed; Qt's English texts stay then.
bool InstallQtChineseTexts(QCoreApplication& app);

}  // namespace zt
