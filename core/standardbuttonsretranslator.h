#ifndef STANDARDBUTTONSRETRANSLATOR_H
#define STANDARDBUTTONSRETRANSLATOR_H

#include "translatabletext.h"

#include <QDialogButtonBox>
#include <QObject>

// Gives the standard buttons of its button box the client's own captions and keeps Qt from
// putting its captions back when the language changes.
class StandardButtonsRetranslator : public QObject
{
    Q_OBJECT

public:
    explicit StandardButtonsRetranslator(QDialogButtonBox *box);

    QDialogButtonBox *buttonBox() const;

    static TranslatableText getButtonText(QDialogButtonBox::StandardButton button);

    bool eventFilter(QObject *object, QEvent *event) override;

public slots:
    void retranslateStandartButtons();
};

#endif // STANDARDBUTTONSRETRANSLATOR_H
