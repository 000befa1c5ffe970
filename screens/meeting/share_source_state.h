// The state of the share-source picker: the screens and windows the desktop capturer offers, kept
// current while the page is open.
#pragma once

#include "meetings/ordered_map.h"
#include "platform/desktop_capturer.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <qcorotask.h>

namespace vesk {

// Delays of the first load and of the cards after it, and the period of the refresh.
inline constexpr int kShareSourceStepMs = 100;
inline constexpr int kShareSourceRefreshIntervalMs = 3000;

// The sources as rows, in the picker's order; changes come as row signals.
class ShareSourceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, ThumbnailRole, KindRole };

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const capture::CaptureSource* at(int row) const;
    // Replaces the entry under its id (keeping its place) or appends it.
    void put(const capture::CaptureSource& source);
    void remove(const QString& id);
    QStringList ids() const { return sources_.keys(); }

private:
    OrderedMap<capture::CaptureSource> sources_;
};

class ShareSourceState : public QObject {
    Q_OBJECT
public:
    // Null capturer: the registered one.
    explicit ShareSourceState(capture::DesktopCapturer* capturer = nullptr, QObject* parent = nullptr);
    ~ShareSourceState() override;

    bool isChinese = false;
    ShareSourceModel sources;
    QList<int> subscriptions;
    std::unique_ptr<QTimer> refreshTimer;
    // Where the error dialog opens.
    QPointer<QWidget> context;

    void loadShareSources();
    QCoro::Task<void> startShareSourceRefresh();
    void requestShareSourceUpdate();
    void onShareSourceAdded(const capture::CaptureSource& source);
    void onShareSourceChanged(const capture::CaptureSource& source);
    void onShareSourceRemoved(const capture::CaptureSource& source);
    // The page closed: the refresh stops now, the subscriptions end after a zero delay, and from
    // now on nothing changes the sources.
    void disposeShareSourceScreen();
    bool disposed() const { return disposed_; }

private:
    capture::DesktopCapturer* capturer_;
    bool disposed_ = false;
};

} // namespace vesk
