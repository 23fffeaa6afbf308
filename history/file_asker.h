#pragma once

#include <QString>

class QWidget;

namespace zt {

// Where the operator picks files. The program shows Qt's file dialogs; tests
// answer with a path (or an empty one, as a cancel) at once.
class FileAsker {
public:
    virtual ~FileAsker() = default;
    virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed,
                                 const QString& filter) = 0;
    virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) = 0;
};

class QtFileAsker : public FileAsker {
public:
    QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter) override;
    QString OpenFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
};

}  // namespace zt
