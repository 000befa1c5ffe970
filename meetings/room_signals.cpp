/*
 * Carries out one room frame at a time on the peer mesh. handle parses the frame and picks a step
 * by its Kind; that step finds or makes the member's PeerEntry and may answer through the writer
 * it was given. The entries in the mesh are the shared state, and hasrsdp decides whether a
 * candidate is applied or queued. The steps are coroutines, so the page may go or the meeting end
 * during a wait; stillOpen is called after such waits, before members are used again.
 */
#include "room_signals.h"

#include "core/failure.h"

namespace vesk {

using namespace room;

RoomSignals::RoomSignals(PeerMesh& mesh, ChatRow chat, QObject* parent)
    : QObject(parent), mesh_(mesh), seal_(std::move(chat)) {}

// Static, because the object itself may be gone after a wait: the pointer is tested before mesh_
// is reached through it. Throwing, unlike returning, also ends the coroutines that await the
// caller.
void RoomSignals::stillOpen(const QPointer<RoomSignals>& self) {
    if (!self)
        throw Failure(QStringLiteral("The meeting page is closed"));
    if (self->mesh_.stopped())
        throw Failure(QStringLiteral("The meeting has ended"));
}

QCoro::Task<void> RoomSignals::handle(QString text, Writer write) {
    if (mesh_.stopped())
        co_return;
    const Json signal = parseObject(text.toUtf8(), QStringLiteral("The room signal"));
    const auto kindField = signal.find("Kind");
    // A frame without a Kind, or with one that matches no branch below, is ignored; text that is
    // not a JSON object has already thrown.
    if (kindField == signal.end())
        co_return;
    const Json& kind = *kindField;
    if (kindIs(kind, MemberList))
        co_await memberList(signal);
    else if (kindIs(kind, MemberJoined))
        co_await memberJoined(signal, std::move(write));
    else if (kindIs(kind, Offer) || kindIs(kind, Answer))
        co_await description(signal, kindIs(kind, Offer), std::move(write));
    else if (kindIs(kind, Candidate))
        co_await candidate(signal);
}

QCoro::Task<void> RoomSignals::memberList(Json signal) {
    const auto list = signal.find("MemberList");
    // Tested before Username and Credential are read, so a frame with no members to connect to may
    // lack both.
    if (list == signal.end() || list->is_null() || (list->is_array() && list->empty()))
        co_return;
    if (!list->is_array())
        invalid(QStringLiteral("The room signal's MemberList is not a list"));
    const QString username = textField(signal, "Username");
    const QString credential = textField(signal, "Credential");
    // The ids are all checked before the first connection is made: with a bad third id, not even
    // the first two members get one.
    QStringList members;
    for (const Json& member : *list) {
        if (!member.is_string())
            invalid(QStringLiteral("The room signal's MemberList holds something other than member ids"));
        members << QString::fromStdString(member.get<std::string>());
    }
    // createPeer resumes only while the page is there and the meeting goes on.
    for (const QString& member : std::as_const(members))
        mesh_.storePeer(member, co_await mesh_.createPeer(member, username, credential));
}

QCoro::Task<void> RoomSignals::memberJoined(Json signal, Writer write) {
    // The fields are read before createPeer, so a malformed frame fails while there is no
    // connection to discard.
    const QString member = textField(signal, "Member");
    const QString username = textField(signal, "Username");
    const QString credential = textField(signal, "Credential");
    QPointer<RoomSignals> self(this);
    std::shared_ptr<PeerEntry> entry = co_await mesh_.createPeer(member, username, credential);
    webrtc::SessionDescription offer;
    try {
        offer = co_await entry->c->createOffer();
        co_await entry->c->setLocalDescription(offer);
        // Stays inside the try, so that a meeting that ended during the waits also gets its new
        // connection closed.
        stillOpen(self);
    } catch (...) {
        // The entry is in no map yet: its connection would run on unseen.
        PeerMesh::discard(entry);
        throw;
    }
    write(signalFrame(Offer, member, seal_.seal(descriptionJson(offer))));
    // No wait between the write and the store: an Answer or Candidate of this member finds it.
    mesh_.storePeer(member, std::move(entry));
}

QCoro::Task<void> RoomSignals::description(Json signal, bool offer, Writer write) {
    const QString member = textField(signal, "Member");
    // This shared pointer keeps the entry alive through the waits below, even if storePeer
    // replaces it in the map meanwhile. A signal from a member without an entry is dropped.
    std::shared_ptr<PeerEntry> entry = mesh_.peers.value(member);
    if (!entry)
        co_return;
    QPointer<RoomSignals> self(this);
    co_await applyRemoteDescription(entry, member, textField(signal, "Payload"));
    if (!offer)
        co_return;
    // Both waits work on `entry`, which this coroutine holds itself; the check after them has to
    // come before seal_, a member, is used.
    const webrtc::SessionDescription answer = co_await entry->c->createAnswer();
    co_await entry->c->setLocalDescription(answer);
    stillOpen(self);
    write(signalFrame(Answer, member, seal_.seal(descriptionJson(answer))));
}

QCoro::Task<void> RoomSignals::candidate(Json signal) {
    const QString member = textField(signal, "Member");
    std::shared_ptr<PeerEntry> entry = mesh_.peers.value(member);
    if (!entry)
        co_return;
    // Read before the queue is considered, so a missing Payload fails at once. A queued payload
    // that cannot be opened fails only when the remote description is applied.
    const QString payload = textField(signal, "Payload");
    if (!entry->hasrsdp) {
        // Opened once the remote description is set.
        entry->candidates << payload;
        co_return;
    }
    co_await addCandidate(entry, member, payload);
}

QCoro::Task<void> RoomSignals::applyRemoteDescription(std::shared_ptr<PeerEntry> entry, QString memberId,
                                                      QString payload) {
    // Opened and parsed before anything changes: if this or setRemoteDescription fails, hasrsdp
    // stays false and the candidates stay queued.
    const Json description =
        parseObject(seal_.open(payload, memberId), QStringLiteral("The session description"));
    QPointer<RoomSignals> self(this);
    co_await entry->c->setRemoteDescription(sessionDescription(description));
    stillOpen(self);
    // No wait may come between setting the flag and taking the queue, or a candidate could join a
    // list that was already emptied. From here on, new candidates go straight to addCandidate.
    entry->hasrsdp = true;
    // Emptying the list keeps a second description from applying the same candidates again.
    const QStringList queued = std::exchange(entry->candidates, {});
    for (const QString& candidate : queued) {
        co_await addCandidate(entry, memberId, candidate);
        stillOpen(self);
    }
}

QCoro::Task<void> RoomSignals::addCandidate(std::shared_ptr<PeerEntry> entry, QString memberId,
                                            QString payload) {
    // The payload is opened before the wait, so no member is touched after it.
    const Json candidate = parseObject(seal_.open(payload, memberId), QStringLiteral("The candidate"));
    co_await entry->c->addIceCandidate(iceCandidate(candidate));
}

void RoomSignals::sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate,
                                   const Writer& write) const {
    // Only an unset candidate is held back; an empty text is still sent.
    if (!candidate.candidate || mesh_.stopped())
        return;
    write(signalFrame(Candidate, memberId, seal_.seal(candidateJson(candidate))));
}

} // namespace vesk
