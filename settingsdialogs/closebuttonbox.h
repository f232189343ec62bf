#ifndef CLOSEBUTTONBOX_H
#define CLOSEBUTTONBOX_H

class Dialog;
class QDialogButtonBox;

// A translated Close button at the foot of `dialog` that closes it.
QDialogButtonBox *addCloseButtonBox(Dialog *dialog);

#endif // CLOSEBUTTONBOX_H
