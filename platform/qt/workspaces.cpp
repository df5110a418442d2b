// The workspaces of a window manager that speaks i3's protocol on a local socket: i3, and sway,
// whose XWayland gives its X clients no work area and whose bar is no X window. Each visible
// workspace carries the part of its output the bars leave, which is the work area there.
#include "qt/host.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace rt {

namespace {

constexpr char Magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t GetWorkspaces = 1, Subscribe = 2, GetOutputs = 3;
constexpr uint32_t EventBit = 0x80000000u;
constexpr int HeaderSize = sizeof Magic + 8;
// A window manager answers at once; one that does not keeps the game waiting no longer.
constexpr int ReplyWaitMs = 300;
// Far more than any desktop's workspaces and outputs take; a longer message is not believed.
constexpr uint32_t LongestMessage = 4u << 20;

// The socket the window manager named to the programs it started: sway's first, for an i3
// socket may be left in the environment of a sway session started from i3.
std::string SocketPath()
{
    for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
        const char* path = std::getenv(name);
        if (path && *path)
            return path;
    }
    return {};
}

int Connect(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Send(int fd, uint32_t type, const QByteArray& payload)
{
    QByteArray message(Magic, sizeof Magic);
    const uint32_t header[] = {static_cast<uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    const char* at = message.constData();
    qsizetype left = message.size();
    while (left > 0) {
        const ssize_t sent = send(fd, at, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        left -= sent;
    }
    return true;
}

// Reads exactly size bytes, waiting no later than the deadline.
bool ReadExactly(int fd, char* into, size_t size, std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd ready = {fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t got = read(fd, into, size);
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

struct Message {
    uint32_t type;
    QByteArray payload;
};

std::optional<Message> Receive(int fd, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char header[HeaderSize];
    if (!ReadExactly(fd, header, sizeof header, deadline) || std::memcmp(header, Magic, sizeof Magic) != 0)
        return std::nullopt;
    uint32_t size = 0, type = 0;
    std::memcpy(&size, header + sizeof Magic, 4);
    std::memcpy(&type, header + sizeof Magic + 4, 4);
    if (size > LongestMessage)
        return std::nullopt;
    QByteArray payload(static_cast<qsizetype>(size), '\0');
    if (!ReadExactly(fd, payload.data(), size, deadline))
        return std::nullopt;
    return Message{type, payload};
}

// The answer to one request, events that come meanwhile passed over.
std::optional<QJsonDocument> Ask(int fd, uint32_t type)
{
    if (!Send(fd, type, {}))
        return std::nullopt;
    for (;;) {
        std::optional<Message> message = Receive(fd, ReplyWaitMs);
        if (!message)
            return std::nullopt;
        if (message->type == type)
            return QJsonDocument::fromJson(message->payload);
        if (!(message->type & EventBit))
            return std::nullopt;
    }
}

QRect RectOf(const QJsonValue& value)
{
    const QJsonObject rect = value.toObject();
    return QRect(rect["x"].toInt(), rect["y"].toInt(), rect["width"].toInt(), rect["height"].toInt());
}

} // namespace

QRect WorkspaceArea(const QString& output, const QRect& monitor)
{
    const std::string path = SocketPath();
    if (path.empty())
        return {};
    const int fd = Connect(path);
    if (fd < 0)
        return {};
    const std::optional<QJsonDocument> outputs = Ask(fd, GetOutputs);
    const std::optional<QJsonDocument> workspaces = outputs ? Ask(fd, GetWorkspaces) : std::nullopt;
    close(fd);
    if (!outputs || !workspaces)
        return {};
    // The output the monitor shows: the one of its name (a newer XWayland names its monitors
    // after the compositor's outputs), else the one at its place (an older one names them
    // XWAYLAND0 and up, and puts them where the compositor's layout has them), else the only
    // one there is.
    QJsonObject shown;
    int active = 0, rank = 0;
    for (const QJsonValue& value : outputs->array()) {
        const QJsonObject candidate = value.toObject();
        const QRect rect = RectOf(candidate["rect"]);
        if (!candidate["active"].toBool(true) || rect.isEmpty())
            continue;
        ++active;
        const int fits = candidate["name"].toString() == output ? 3 : rect == monitor ? 2 : 1;
        if (fits > rank) {
            shown = candidate;
            rank = fits;
        }
    }
    if (shown.isEmpty() || (active > 1 && rank == 1))
        return {};
    const QRect whole = RectOf(shown["rect"]);
    for (const QJsonValue& value : workspaces->array()) {
        const QJsonObject workspace = value.toObject();
        if (!workspace["visible"].toBool() || workspace["output"].toString() != shown["name"].toString())
            continue;
        // The window manager's layout counts in its own units from its own origin; the monitor
        // shows the same output in X pixels, which may be scaled.
        const QRect usable = RectOf(workspace["rect"]).intersected(whole);
        if (usable.isEmpty())
            return {};
        const double sx = double(monitor.width()) / whole.width(), sy = double(monitor.height()) / whole.height();
        const int left = qRound((usable.left() - whole.left()) * sx);
        const int top = qRound((usable.top() - whole.top()) * sy);
        const int right = qRound((usable.left() + usable.width() - whole.left()) * sx);
        const int bottom = qRound((usable.top() + usable.height() - whole.top()) * sy);
        return QRect(monitor.left() + left, monitor.top() + top, right - left, bottom - top);
    }
    return {};
}

WorkspaceWatch::WorkspaceWatch(std::function<void()> changed)
    : changed_(std::move(changed)), owner_(std::make_unique<QObject>())
{
    const std::string path = SocketPath();
    if (path.empty())
        return;
    fd_ = Connect(path);
    if (fd_ < 0)
        return;
    // A bar shown, hidden or moved, a workspace or an output changed: each may change what the
    // bars leave of the game's output.
    if (!Send(fd_, Subscribe, R"(["workspace","output","barconfig_update","bar_state_update"])")) {
        close(fd_);
        fd_ = -1;
        return;
    }
    auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, owner_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier] {
        // Messages come whole: one that cannot be read now ends the watch.
        if (!Receive(fd_, ReplyWaitMs)) {
            notifier->setEnabled(false);
            return;
        }
        changed_();
    });
}

WorkspaceWatch::~WorkspaceWatch()
{
    owner_.reset();
    if (fd_ >= 0)
        close(fd_);
}

} // namespace rt
