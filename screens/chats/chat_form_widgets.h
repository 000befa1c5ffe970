// The pieces the chat screens are built of: the bar with the title and the back button, a card of
// fields and notes, the avatar circle, and the scrolling column they sit in.
#pragma once

#include "chats/avatar_checks.h"
#include "screens/common/page_bar.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk {

// A round avatar of radius 30: the image when one is known, else a "+". Space or Enter picks.
class AvatarCircle : public QAbstractButton {
    Q_OBJECT
public:
    explicit AvatarCircle(QWidget* parent = nullptr);
    void setAvatar(const AvatarPick& avatar);
    bool showsImage() const { return !image_.isNull(); }
    QSize sizeHint() const override { return {68, 68}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AvatarPick avatar_;
    QImage image_;
};

// A card: a rounded panel holding fields, notes and avatars in a column.
class FormCard : public QWidget {
public:
    explicit FormCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// A field with its label above; the field is known to assistive technology by the label.
struct LabelledField {
    QLabel* label;
    QLineEdit* field;
    void setLabel(const QString& text);
};
LabelledField addField(FormCard* card, const char* objectName);

// A muted note in plain text, wrapped to at most `maxLines` lines (0: no limit).
QLabel* addNote(QVBoxLayout* column, const char* objectName, int maxLines = 0, int pixelSize = 0);

// Pops the page off its navigator with the result, when it is the top page.
void closePage(QWidget* page, const QVariant& result);

} // namespace vesk
