// The home screen's side drawer: the logo and the account's address, the product page button, and
// the rows Settings, Chats and About. It covers the screen with a scrim; a tap there closes it.
#pragma once

#include <optional>
#include <QString>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace vesk {

class FadingText;

class HomeDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelWidth = 304;

    explicit HomeDrawer(QWidget* parent);

    void setLabels(bool isChinese);
    // The address under the logo, or none; the product page button shows only when allowed.
    void setAccount(const std::optional<QString>& email, bool websiteShown);

    void open();
    void close();
    bool isOpen() const { return isVisible(); }

    FadingText* emailText() const { return email_; }
    QPushButton* websiteButton() const { return website_; }
    QToolButton* settingsRow() const { return settings_; }
    QToolButton* chatsRow() const { return chats_; }
    QToolButton* aboutRow() const { return about_; }

signals:
    void websiteClicked();
    void settingsClicked();
    void chatsClicked();
    void aboutClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* row(const QString& objectName);
    void applyIcons();

    QWidget* panel_;
    FadingText* email_;
    QPushButton* website_;
    QToolButton* settings_;
    QToolButton* chats_;
    QToolButton* about_;
};

} // namespace vesk
