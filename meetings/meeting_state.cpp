#include "meeting_state.h"

#include "meeting_media.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "core/post_frame.h"
#include "core/uuid.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "net/tls.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QStringDecoder>
#include <QUrlQuery>
#include <QWebSocket>

#include <nlohmann/json.hpp>
#include <qcorosignal.h>
#include <qcorowebsocket.h>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

enum RoomSignalKind { MemberList = 1, MemberJoined = 2, Offer = 3, Answer = 4, Candidate = 5 };

[[noreturn]] void invalid(const QString& text) {
    throw Failure(text, FailureKind::Decoding);
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// A text field of a signal or payload; fails when it is missing or of another type.
QString textField(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        invalid(QStringLiteral("The room signal has no text %1").arg(QLatin1String(name)));
    return text(found->get<std::string>());
}

Json parseObject(const QByteArray& bytes, const QString& what) {
    Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        invalid(QStringLiteral("%1 is not a JSON object").arg(what));
    return json;
}

bool kindIs(const Json& kind, int value) {
    if (kind.is_number_integer())
        return kind.get<long long>() == value;
    if (kind.is_number_float())
        return kind.get<double>() == double(value);
    return false;
}

webrtc::SessionDescription sessionDescription(const Json& payload) {
    return webrtc::SessionDescription{textField(payload, "sdp"), textField(payload, "type")};
}

webrtc::IceCandidate iceCandidate(const Json& payload) {
    webrtc::IceCandidate candidate;
    candidate.candidate = textField(payload, "candidate");
    if (const auto mid = payload.find("sdpMid"); mid != payload.end() && !mid->is_null()) {
        if (!mid->is_string())
            invalid(QStringLiteral("The candidate's sdpMid is not text"));
        candidate.sdpMid = text(mid->get<std::string>());
    }
    if (const auto index = payload.find("sdpMLineIndex"); index != payload.end() && !index->is_null()) {
        if (!index->is_number_integer() || index->get<long long>() < 0 || index->get<long long>() > 1000)
            invalid(QStringLiteral("The candidate's sdpMLineIndex is not a media line index"));
        candidate.sdpMLineIndex = int(index->get<long long>());
    }
    return candidate;
}

// Work that awaited while the page went away stops here (and reports nothing: see pumpFrames).
void stillHere(const QPointer<MeetingState>& self) {
    if (!self)
        throw Failure(QStringLiteral("The meeting page is closed"));
}

} // namespace

MeetingState::MeetingState(MeetingParams params, MeetingHooks hooks, QObject* parent)
    : QObject(parent), params_(std::move(params)), hooks_(std::move(hooks)) {
    pingTimer_.setInterval(SocketPingInterval);
    connect(&pingTimer_, &QTimer::timeout, this, &MeetingState::sendPing);
}

MeetingState::~MeetingState() {
    if (roomSocket) {
        roomSocket->disconnect(this);
        roomSocket->abort();
    }
}

webrtc::WebRtc* MeetingState::webrtcService() const {
    auto* service = toolkit::service<webrtc::WebRtc>(webrtc::WebRtcService);
    if (!service)
        throw Failure(QStringLiteral("Video meetings are not available: the WebRTC service is missing"));
    return service;
}

QCoro::Task<void> MeetingState::startMeeting() {
    QPointer<MeetingState> self(this);
    std::shared_ptr<webrtc::VideoRenderer> renderer;
    try {
        keepAwake().enable();
        webrtc::WebRtc* rtc = webrtcService();
        renderer = rtc->createVideoRenderer();
        co_await renderer->initialize();
        stillHere(self);
        webrtc::MediaConstraints constraints;
        constraints.video = meetingVideoConstraints(QStringLiteral("user"));
        constraints.audio = meetingAudioConstraints();
        webrtc::StreamPtr stream = co_await rtc->getUserMedia(constraints);
        if (!self || disposed_) {
            // The page closed while the camera started.
            stream->dispose();
            renderer->dispose();
            co_return;
        }
        localStream = stream;
        if (localStream->getVideoTracks().isEmpty())
            throw Failure(QStringLiteral("cannot find video source"));
        if (localStream->getAudioTracks().isEmpty())
            throw Failure(QStringLiteral("cannot find audio source"));
        renderer->setSrcObject(localStream);
        mainRenderer = std::exchange(renderer, nullptr);
        stateUpdated();
        co_await connectRoomSocket();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (renderer)
            renderer->dispose();
        if (self)
            reportMeetingError(QStringLiteral("ri:") + errorText(error));
    }
}

QCoro::Task<void> MeetingState::connectRoomSocket() {
    sessionUuid = newUuidV4();
    QUrl url = serviceUrl(appConfig().apiHost, QStringLiteral("/qo/node/room/ws"), true);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("Token"), params_.token);
    query.addQueryItem(QStringLiteral("ChatUUID"), params_.chat.chatUuid);
    query.addQueryItem(QStringLiteral("UUID"), sessionUuid);
    url.setQuery(query);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(clientSslConfiguration());
    // The service sends the MemberList as soon as the socket is open, before this coroutine
    // resumes: frames are kept from the start and handled once listening begins.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& frame) { onRoomSocketData(frame, false); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& frame) { onRoomSocketData(QString::fromUtf8(frame), true); });
    const QNetworkRequest request = serviceRequest(url);
    QPointer<MeetingState> self(this);
    const bool opened = co_await qCoro(socket).open(request, ApiTimeout);
    // The socket went with the page.
    stillHere(self);
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        QString reason = socket->errorString();
        const bool timedOut = socket->error() == QAbstractSocket::UnknownSocketError;
        socket->abort();
        socket->deleteLater();
        if (timedOut)
            throw Failure(QStringLiteral("The room socket did not connect within 10 s"),
                          FailureKind::Timeout);
        throw Failure(reason, FailureKind::Socket);
    }
    if (disposed_) {
        socket->close();
        socket->deleteLater();
        co_return;
    }
    roomSocket = socket;
    pingTimer_.start();
    markRoomConnected();
    listenToRoomSocket();
}

void MeetingState::markRoomConnected() {
    connecting = false;
    stateUpdated();
}

void MeetingState::listenToRoomSocket() {
    listening_ = true;
    if (!frames_.isEmpty() && !pumping_)
        pumpFrames();
    connect(roomSocket, &QWebSocket::pong, this, [this] { pongMissing_ = false; });
    connect(roomSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &MeetingState::onRoomSocketError);
    connect(roomSocket, &QWebSocket::disconnected, this, &MeetingState::onRoomSocketDone);
}

void MeetingState::sendPing() {
    if (!roomSocket)
        return;
    // A socket that did not answer the last ping is gone.
    if (pongMissing_) {
        pingTimer_.stop();
        roomSocket->abort();
        return;
    }
    pongMissing_ = true;
    roomSocket->ping();
}

void MeetingState::onRoomSocketData(const QString& frame, bool binary) {
    if (disposed_ || stopped_)
        return;
    // Strictly one frame after another: an Offer or Candidate must not overtake the MemberList
    // that creates its sender's entry.
    frames_.enqueue({frame, binary});
    if (listening_ && !pumping_)
        pumpFrames();
}

QCoro::Task<void> MeetingState::pumpFrames() {
    pumping_ = true;
    QPointer<MeetingState> self(this);
    while (self && !frames_.isEmpty() && listening_ && !stopped_ && !disposed_) {
        const auto [frame, binary] = frames_.dequeue();
        try {
            if (binary)
                invalid(QStringLiteral("The room signal is not text"));
            co_await handleRoomSignal(frame, [this](const QString& text) { writeFrame(text); });
        } catch (...) {
            if (self)
                reportMeetingError(QStringLiteral("riwl:") + errorText(std::current_exception()));
        }
    }
    if (!self)
        co_return;
    pumping_ = false;
    emit framesDrained();
}

void MeetingState::onRoomSocketError() {
    if (!roomSocket || stopped_)
        return;
    // Listening ends with the first error.
    stopped_ = true;
    const QString reason = roomSocket->closeReason();
    reportMeetingError(
        QStringLiteral("riwe:%1:%2")
            .arg(roomSocket->errorString(), reason.isEmpty() ? QStringLiteral("closed") : reason));
}

void MeetingState::onRoomSocketDone() {
    pingTimer_.stop();
    if (!roomSocket || stopped_)
        return;
    stopped_ = true;
    const QString reason = roomSocket->closeReason();
    reportMeetingError(QStringLiteral("riwd:") + (reason.isEmpty() ? QStringLiteral("closed") : reason));
}

void MeetingState::writeFrame(const QString& text) {
    if (hooks_.sendFrame)
        hooks_.sendFrame(text);
    else if (roomSocket && roomSocket->state() == QAbstractSocket::ConnectedState)
        roomSocket->sendTextMessage(text);
}

QString MeetingState::sealPayload(const QByteArray& json) const {
    const ChatRow& chat = params_.chat;
    return toHex(sealBox(chat.key, chat.chatUuid, chat.userUuid, json));
}

QByteArray MeetingState::openPayload(const QString& payload, const QString& memberId) const {
    // The sender's identity in the chat is the part of its memberId before the first ":".
    const QString userUuid = memberId.section(u':', 0, 0);
    const QByteArray plain = openBox(params_.chat.key, params_.chat.chatUuid, userUuid, fromHex(payload));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(plain);
    if (decoder.hasError())
        invalid(QStringLiteral("The payload is not UTF-8 text"));
    Q_UNUSED(decoded);
    return plain;
}

QCoro::Task<void> MeetingState::handleRoomSignal(QString text, std::function<void(const QString&)> write) {
    QPointer<MeetingState> self(this);
    const Json signal = parseObject(text.toUtf8(), QStringLiteral("The room signal"));
    const auto kindField = signal.find("Kind");
    if (kindField == signal.end())
        co_return;
    const Json kind = *kindField;

    if (kindIs(kind, MemberList)) {
        const auto list = signal.find("MemberList");
        if (list == signal.end() || list->is_null() || (list->is_array() && list->empty()))
            co_return;
        if (!list->is_array())
            invalid(QStringLiteral("The room signal's MemberList is not a list"));
        const QString username = textField(signal, "Username");
        const QString credential = textField(signal, "Credential");
        QStringList members;
        for (const Json& member : *list) {
            if (!member.is_string())
                invalid(QStringLiteral("The room signal's MemberList holds something other than member ids"));
            members << QString::fromStdString(member.get<std::string>());
        }
        for (const QString& member : std::as_const(members)) {
            std::shared_ptr<PeerEntry> entry = co_await createPeer(member, username, credential);
            stillHere(self);
            storePeer(member, std::move(entry));
        }
        co_return;
    }

    if (kindIs(kind, MemberJoined)) {
        const QString member = textField(signal, "Member");
        const QString username = textField(signal, "Username");
        const QString credential = textField(signal, "Credential");
        std::shared_ptr<PeerEntry> entry = co_await createPeer(member, username, credential);
        const webrtc::SessionDescription offer = co_await entry->c->createOffer();
        co_await entry->c->setLocalDescription(offer);
        stillHere(self);
        Json payload = Json::object();
        payload["sdp"] = utf8(offer.sdp);
        payload["type"] = utf8(offer.type);
        Json frame = Json::object();
        frame["Kind"] = int(Offer);
        frame["Member"] = utf8(member);
        frame["Payload"] = utf8(sealPayload(QByteArray::fromStdString(payload.dump())));
        write(QString::fromStdString(frame.dump()));
        storePeer(member, std::move(entry));
        co_return;
    }

    const bool offer = kindIs(kind, Offer);
    if (offer || kindIs(kind, Answer)) {
        const QString member = textField(signal, "Member");
        std::shared_ptr<PeerEntry> entry = peers.value(member);
        if (!entry)
            co_return;
        co_await applyRemoteDescription(entry, member, textField(signal, "Payload"));
        if (!offer)
            co_return;
        const webrtc::SessionDescription answer = co_await entry->c->createAnswer();
        co_await entry->c->setLocalDescription(answer);
        stillHere(self);
        Json payload = Json::object();
        payload["sdp"] = utf8(answer.sdp);
        payload["type"] = utf8(answer.type);
        Json frame = Json::object();
        frame["Kind"] = int(Answer);
        frame["Member"] = utf8(member);
        frame["Payload"] = utf8(sealPayload(QByteArray::fromStdString(payload.dump())));
        write(QString::fromStdString(frame.dump()));
        co_return;
    }

    if (kindIs(kind, Candidate)) {
        const QString member = textField(signal, "Member");
        std::shared_ptr<PeerEntry> entry = peers.value(member);
        if (!entry)
            co_return;
        const QString payload = textField(signal, "Payload");
        if (!entry->hasrsdp) {
            // Opened once the remote description is set.
            entry->candidates << payload;
            co_return;
        }
        co_await addCandidate(entry, member, payload);
    }
}

QCoro::Task<void> MeetingState::applyRemoteDescription(std::shared_ptr<PeerEntry> entry, QString memberId,
                                                       QString payload) {
    const Json description =
        parseObject(openPayload(payload, memberId), QStringLiteral("The session description"));
    QPointer<MeetingState> self(this);
    co_await entry->c->setRemoteDescription(sessionDescription(description));
    entry->hasrsdp = true;
    const QStringList queued = std::exchange(entry->candidates, {});
    for (const QString& candidate : queued) {
        stillHere(self);
        co_await addCandidate(entry, memberId, candidate);
    }
    stillHere(self);
}

QCoro::Task<void> MeetingState::addCandidate(std::shared_ptr<PeerEntry> entry, QString memberId,
                                             QString payload) {
    const Json candidate = parseObject(openPayload(payload, memberId), QStringLiteral("The candidate"));
    co_await entry->c->addIceCandidate(iceCandidate(candidate));
}

void MeetingState::storePeer(const QString& memberId, std::shared_ptr<PeerEntry> entry) {
    // A member named twice keeps one connection: the one it replaces would otherwise run on unseen.
    if (std::shared_ptr<PeerEntry> replaced = peers.take(memberId)) {
        replaced->c->onTrack = nullptr;
        replaced->c->onIceCandidate = nullptr;
        replaced->c->onIceConnectionState = nullptr;
        replaced->c->onError = nullptr;
        replaced->c->dispose();
    }
    peers.insert(memberId, std::move(entry));
}

QCoro::Task<std::shared_ptr<PeerEntry>> MeetingState::createPeer(QString memberId, QString username,
                                                                 QString credential) {
    if (!localStream || localStream->getVideoTracks().isEmpty() || localStream->getAudioTracks().isEmpty())
        throw Failure(QStringLiteral("The local camera and microphone are not ready"));
    const webrtc::RtcConfiguration configuration = meetingIceConfiguration(username, credential);
    QPointer<MeetingState> self(this);
    webrtc::PeerConnectionPtr connection = co_await webrtcService()->createPeerConnection(configuration);
    if (!self) {
        co_await connection->dispose();
        stillHere(self);
    }
    auto entry = std::make_shared<PeerEntry>();
    entry->c = connection;
    // Both tracks go with the one local stream, so the other side receives them in one stream.
    entry->videoSender = connection->addTrack(localStream->getVideoTracks().first(), localStream);
    entry->audioSender = connection->addTrack(localStream->getAudioTracks().first(), localStream);

    std::weak_ptr<webrtc::PeerConnection> weak = connection;
    connection->onTrack = [self, memberId](const webrtc::TrackEvent& event) {
        if (self)
            self->onPeerTrack(memberId, event);
    };
    connection->onIceCandidate = [self, memberId](const webrtc::IceCandidate& candidate) {
        if (self)
            self->sendIceCandidate(memberId, candidate);
    };
    connection->onIceConnectionState = [self, memberId, weak](webrtc::IceConnectionState) {
        if (const auto connection = weak.lock(); self && connection)
            self->onPeerIceState(memberId, *connection);
    };
    connection->onError = [self](const QString& text) {
        if (self)
            self->reportMeetingError(QStringLiteral("riwl:") + text);
    };
    co_return entry;
}

void MeetingState::sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate) {
    if (!candidate.candidate)
        return;
    try {
        Json payload = Json::object();
        payload["candidate"] = utf8(*candidate.candidate);
        payload["sdpMid"] = candidate.sdpMid ? Json(utf8(*candidate.sdpMid)) : Json(nullptr);
        payload["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json(nullptr);
        Json frame = Json::object();
        frame["Kind"] = int(Candidate);
        frame["Member"] = utf8(memberId);
        frame["Payload"] = utf8(sealPayload(QByteArray::fromStdString(payload.dump())));
        writeFrame(QString::fromStdString(frame.dump()));
    } catch (...) {
        reportMeetingError(QStringLiteral("riwl:") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> MeetingState::onPeerTrack(QString memberId, webrtc::TrackEvent event) {
    QPointer<MeetingState> self(this);
    try {
        std::shared_ptr<webrtc::VideoRenderer> renderer = webrtcService()->createVideoRenderer();
        co_await renderer->initialize();
        if (!self || disposed_) {
            renderer->dispose();
            co_return;
        }
        renderer->setSrcObject(event.streams.isEmpty() ? nullptr : event.streams.first());
        // One renderer per member: the one a later track replaces goes, but not its stream, which
        // the new renderer shows.
        if (std::shared_ptr<webrtc::VideoRenderer> replaced = thumbnailRenderers.value(memberId))
            replaced->dispose();
        thumbnailRenderers.insert(memberId, renderer);
        stateUpdated();
    } catch (...) {
        if (self)
            reportMeetingError(QStringLiteral("riwl:") + errorText(std::current_exception()));
    }
}

void MeetingState::onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection) {
    const webrtc::IceConnectionState state = connection.iceConnectionState();
    if (state != webrtc::IceConnectionState::Failed && state != webrtc::IceConnectionState::Closed)
        return;
    removePeerVideo(memberId);
    stateUpdated();
}

void MeetingState::releaseRenderer(const std::shared_ptr<webrtc::VideoRenderer>& renderer) {
    if (!renderer)
        return;
    if (const webrtc::StreamPtr stream = renderer->srcObject())
        stream->dispose();
    renderer->dispose();
}

void MeetingState::removePeerVideo(const QString& memberId) {
    if (memberId != mainViewId) {
        releaseRenderer(thumbnailRenderers.take(memberId));
        return;
    }
    releaseRenderer(std::exchange(mainRenderer, nullptr));
    if (thumbnailRenderers.isEmpty()) {
        mainViewId.clear();
        return;
    }
    auto [key, renderer] = thumbnailRenderers.takeFirst();
    mainViewId = key;
    mainRenderer = renderer;
}

void MeetingState::selectMainVideo(const QString& key) {
    if (!thumbnailRenderers.contains(key))
        return;
    fitOverride.reset();
    const QString previousId = std::exchange(mainViewId, key);
    std::shared_ptr<webrtc::VideoRenderer> previous =
        std::exchange(mainRenderer, thumbnailRenderers.take(key));
    if (previous)
        thumbnailRenderers.insert(previousId, std::move(previous));
    stateUpdated();
}

void MeetingState::reportMeetingError(const QString& text) {
    if (ending)
        return;
    ending = true;
    QPointer<MeetingState> self(this);
    runAfterFrame([self, text] {
        if (self)
            self->closeMeetingAfterError(text);
    });
}

QCoro::Task<void> MeetingState::closeMeetingAfterError(QString text) {
    QPointer<MeetingState> self(this);
    if (hooks_.showError) {
        co_await hooks_.showError(text);
    } else {
        QWidget* host = context ? context.data() : defaultDialogHost();
        co_await showErrorDialog(host, text);
    }
    if (!self)
        co_return;
    if (chatSheetOpen) {
        if (hooks_.closeChatSheet)
            hooks_.closeChatSheet();
        else if (Navigator* navigator = Navigator::of(context))
            navigator->popWith();
    }
    if (hooks_.closePage)
        hooks_.closePage();
    else if (Navigator* navigator = Navigator::of(context))
        navigator->popWith();
}

QCoro::Task<void> MeetingState::meetingTeardown() {
    QPointer<MeetingState> self(this);
    disposed_ = true;
    keepAwake().disable();
    pingTimer_.stop();
    if (QPointer<QWebSocket> socket = roomSocket) {
        // The page is closing: the close that follows reports nothing.
        stopped_ = true;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->close();
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket.data(), &QWebSocket::disconnected, std::chrono::milliseconds(3000));
        }
        if (socket)
            socket->deleteLater();
    }
    if (!self)
        co_return;
    // A frame being handled may still be creating a peer; its entry is released with the others.
    if (pumping_)
        co_await qCoro(this, &MeetingState::framesDrained, std::chrono::milliseconds(5000));
    if (!self)
        co_return;
    const auto entries = peers.entries();
    for (const auto& [member, entry] : entries) {
        entry->c->onTrack = nullptr;
        entry->c->onIceCandidate = nullptr;
        entry->c->onIceConnectionState = nullptr;
        entry->c->onError = nullptr;
        co_await entry->c->close();
        co_await entry->c->dispose();
    }
    if (!self)
        co_return;
    peers.clear();
    for (const auto& [key, renderer] : thumbnailRenderers.entries())
        releaseRenderer(renderer);
    thumbnailRenderers.clear();
    releaseRenderer(std::exchange(mainRenderer, nullptr));
    // Also a local stream that never reached a renderer (a start that failed half-way).
    if (localStream)
        std::exchange(localStream, nullptr)->dispose();
    stateUpdated();
    emit tornDown();
}

} // namespace vesk
