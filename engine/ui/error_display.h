// The single error dialog and the short confirmation message of every screen.
#pragma once

#include "core/failure.h"

#include <exception>
#include <QColor>
#include <qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

class QToolButton;

namespace vesk {

// A modal card over the context's window with a scrim; a click on the scrim, the close button or
// Escape closes it. The keyboard stays on the close button while it is open.
class ErrorDialog : public QWidget {
    Q_OBJECT
public:
    ErrorDialog(QWidget* window, const QString& text);
    QString text() const { return text_; }

signals:
    void closed();

public slots:
    void dismiss();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* card_;
    QToolButton* close_;
    QString text_;
    QPointer<QWidget> previousFocus_;
};

// The dialog for a cleaned text, placed on the context's window and shown.
ErrorDialog* buildErrorDialog(QWidget* context, const QString& text);

// Cleans the text of tokens, drops the known transient failures, else shows the dialog and
// completes when it closes.
QCoro::Task<void> showErrorDialog(QWidget* context, QString text, FailureKind kind = FailureKind::Other);

// After the frame in progress: shows tag + the error's text, without waiting for the dialog.
void reportErrorLater(QWidget* context, const QString& tag, std::exception_ptr error);
void reportErrorLater(QWidget* context, const QString& tag, const QString& text,
                      FailureKind kind = FailureKind::Other);

// The snack bar's colours, the same in both themes.
inline const QColor kSnackBackground{0x32, 0x32, 0x32};
inline const QColor kSnackText{0xFF, 0xFF, 0xFF};

// A snack bar at the bottom of the context's window for 3 seconds.
void showSnackMessage(QWidget* context, const QString& text);

// A failed action that leaves its screen usable: the snack bar on red for 4 seconds.
inline const QColor kFailureSnackBackground{0xD3, 0x2F, 0x2F};
inline constexpr int kFailureSnackMs = 4000;
void showFailureSnack(QWidget* context, const QString& text);

// The window that dialogs open on when a report has no screen of its own (the main window).
void setDefaultDialogHost(QWidget* window);
QWidget* defaultDialogHost();

} // namespace vesk
