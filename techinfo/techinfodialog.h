#ifndef TECHINFODIALOG_H
#define TECHINFODIALOG_H

#include "dialog.h"

#include <memory>

class TechInfoDialogPrivate;

// Tells the user that the technical information is ready, takes an optional comment and asks
// where the archive goes. It is accepted only once an archive path was chosen.
class TechInfoDialog : public Dialog
{
    Q_OBJECT

public:
    explicit TechInfoDialog(const QString &folderPath, QWidget *parent = nullptr);
    ~TechInfoDialog() override;

    QString getUserMessage() const;
    QString getZipFilePath() const;

public slots:
    void retranslate() override;
    void updateStyle() override;

private:
    friend class TechInfoDialogPrivate;
    const std::unique_ptr<TechInfoDialogPrivate> d;
};

#endif // TECHINFODIALOG_H
