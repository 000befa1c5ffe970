// What the room's signals do to the peer mesh: MemberList and MemberJoined make connections (the
// latter with an offer), Offer and Answer set the remote description and apply the candidates
// that waited for it, Candidate adds one or queues it. Local candidates go out as signals.
#pragma once

#include "peer_mesh.h"
#include "room_signal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <qcorotask.h>

namespace vesk {

class RoomSignals : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QString& text)>;

    RoomSignals(PeerMesh& mesh, ChatRow chat, QObject* parent = nullptr);

    // Handles one text frame; `write` sends a text frame. Throws on any failure. Once the mesh
    // stopped (the teardown began), nothing more is created or written.
    QCoro::Task<void> handle(QString text, Writer write);
    // Sends a local candidate of this member's connection; the end of gathering sends nothing.
    void sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate,
                          const Writer& write) const;

private:
    QCoro::Task<void> memberList(room::Json signal);
    QCoro::Task<void> memberJoined(room::Json signal, Writer write);
    QCoro::Task<void> description(room::Json signal, bool offer, Writer write);
    QCoro::Task<void> candidate(room::Json signal);
    QCoro::Task<void> applyRemoteDescription(std::shared_ptr<PeerEntry> entry, QString memberId,
                                             QString payload);
    QCoro::Task<void> addCandidate(std::shared_ptr<PeerEntry> entry, QString memberId, QString payload);
    // Work that awaited while the page went away or the teardown began stops here.
    static void stillOpen(const QPointer<RoomSignals>& self);

    PeerMesh& mesh_;
    room::PayloadSeal seal_;
};

} // namespace vesk
