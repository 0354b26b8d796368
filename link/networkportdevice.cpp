// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/networkportdevice.h"

#include "link/diagnostic.h"

#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The scheme chooses the Kind in the constructor: this one means a Telnet server with COM-port
// control.
constexpr char TelnetScheme[] = "rfc2217://";
// Frames go to this kind of server as they are, with no Telnet layer.
constexpr char RawScheme[] = "tcp://";
// A write that cannot go out within this is a connection that no longer carries anything.
constexpr int WriteLimitMs = 1000;
// Unacknowledged data for this long ends the connection, also when no reset ever comes.
constexpr unsigned UserTimeoutMs = 5000;
// How long a Telnet server may take to offer its options, and how long a raw port is listened
// to for them, before anything is sent.
constexpr int ServerFirstMs = 1000;
constexpr int RawListenMs = 150;

// A passed deadline gives 0, never a negative number. poll then returns at once, where a negative
// timeout would block with no limit.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// The system error text, lowercased so it reads inside a sentence.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error)).toLower();
}

// getaddrinfo() has no limit of its own: it runs on a thread of its own, and a lookup that
// outlives the open is left to finish there and throw its result away.
struct Lookup
{
    // Shared through a shared_ptr by the waiting open and the lookup thread, so whichever finishes
    // last frees it. Every field is read and written under the mutex.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* result = nullptr;
};

// A numeric host is resolved on this thread with no waiting; only a name goes to the background
// thread. problem must not be null, since every failure writes it. The caller frees the result
// with freeaddrinfo.
addrinfo* lookUp(const QByteArray& host, const QByteArray& service,
                 std::chrono::steady_clock::time_point deadline, QString* problem)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* numeric = nullptr;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &numeric) == 0)
        return numeric;

    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    auto lookup = std::make_shared<Lookup>();
    // host, service and hints are captured by copy, so they stay valid after this function has
    // returned.
    std::thread([lookup, host, service, hints] {
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(host.constData(), service.constData(), &hints, &result);
        std::lock_guard<std::mutex> hold(lookup->mutex);
        if (lookup->abandoned) {
            if (result)
                ::freeaddrinfo(result);
            return;
        }
        lookup->status = status;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(lookup->mutex);
    // The predicate makes the wait ignore spurious wakeups. It also sees a result that arrived
    // before the wait began.
    if (!lookup->done.wait_until(hold, deadline, [&] { return lookup->finished; })) {
        // This is set under the thread's own lock. Either the thread sees it and frees its result,
        // or the thread finished first and the predicate above was already true.
        lookup->abandoned = true;
        *problem = QStringLiteral("the name %1 was not found within %2 s")
                       .arg(QString::fromUtf8(host))
                       .arg(NetworkPortDevice::OpenLimitMs / 1000);
        return nullptr;
    }
    if (lookup->status != 0) {
        *problem = QStringLiteral("the name %1 was not found: %2")
                       .arg(QString::fromUtf8(host),
                            QString::fromLocal8Bit(::gai_strerror(lookup->status)).toLower());
        return nullptr;
    }
    return lookup->result;
}

} // namespace

NetworkPortDevice::NetworkPortDevice(const QString& address)
    : PortDevice(address)
{
    QString rest;
    if (address.startsWith(QLatin1String(TelnetScheme))) {
        kind = Kind::Telnet;
        rest = address.mid(int(std::strlen(TelnetScheme)));
    } else if (address.startsWith(QLatin1String(RawScheme))) {
        kind = Kind::Raw;
        rest = address.mid(int(std::strlen(RawScheme)));
    }
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    // HOST:PORT, with an IPv6 address in brackets.
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    bool numeric = false;
    const int port = colon > 0 ? rest.mid(colon + 1).toInt(&numeric) : 0;
    host = colon > 0 ? rest.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!numeric || port < 1 || port > 65535 || host.isEmpty() || host.contains(QLatin1Char('/')))
        kind = Kind::Invalid;
    else
        service = QString::number(port);
}

NetworkPortDevice::~NetworkPortDevice()
{
    NetworkPortDevice::close();
}

void NetworkPortDevice::setBaudRate(int rate)
{
    // A negative rate becomes 0, which negotiate() treats as asking the server for its rate
    // without setting one.
    baudrate = std::max(0, rate);
}

bool NetworkPortDevice::open(OpenMode mode)
{
    QMutexLocker locker(&lock);
    // A call with NotOpen opens nothing and only reports the present state.
    if (mode == NotOpen)
        return isOpen();
    if (isPortOpen())
        return true;
    QString problem;
    if (kind == Kind::Invalid) {
        problem = QStringLiteral("not an address: name it rfc2217://HOST:PORT or tcp://HOST:PORT");
    } else {
        // One deadline bounds the name lookup, the connect and the Telnet negotiation together.
        const auto deadline = Clock::now() + std::chrono::milliseconds(OpenLimitMs);
        if (connectSocket(deadline, &problem)) {
            // A Telnet address must negotiate, and a raw address is rejected if the server speaks
            // Telnet. Either failure shuts the socket, so socketHandle < 0 below covers every way
            // an open can fail.
            if (kind == Kind::Telnet ? !negotiate(deadline, &problem) : speaksTelnet(deadline)) {
                if (kind == Kind::Raw)
                    problem = QStringLiteral("the server speaks Telnet: name it rfc2217://");
                shut();
            }
        }
    }
    if (socketHandle < 0) {
        setOpenError(problem);
        Diagnostic(QtWarningMsg) << "cannot open port" << portNameText() << problem;
        return false;
    }
    // What came before the line was set up belongs to nobody.
    arrived.clear();
    taken = 0;
    setOpenError({});
    QIODevice::open(mode | Unbuffered);
    setPortOpen(true);
    return true;
}

bool NetworkPortDevice::connectSocket(Clock::time_point deadline, QString* problem)
{
    addrinfo* addresses = lookUp(host.toUtf8(), service.toUtf8(), deadline, problem);
    if (!addresses)
        return false;
    const QString where = portNameText().mid(portNameText().indexOf(QLatin1String("://")) + 3);
    int lastError = 0;
    bool timedOut = false;
    // Each address the lookup gave is tried in turn, and the loop stops at the first that
    // connects.
    for (addrinfo* at = addresses; at && socketHandle < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                at->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        // The socket is non-blocking, so connect reports EINPROGRESS. The outcome comes when the
        // socket turns writable, and is read from SO_ERROR.
        if (result != 0 && errno == EINPROGRESS) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            do {
                result = ::poll(&pfd, 1, remainingMs(deadline));
            } while (result < 0 && errno == EINTR);
            // A timeout ends the whole loop, not just this address. The shared deadline has
            // passed, so later addresses would get no time.
            if (result == 0) {
                timedOut = true;
                ::close(fd);
                break;
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            result = error == 0 ? 0 : -1;
            // errno takes the socket's error so that the common failure path below records it in
            // lastError.
            errno = error;
        }
        if (result != 0) {
            lastError = errno;
            ::close(fd);
            continue;
        }
        socketHandle = fd;
    }
    ::freeaddrinfo(addresses);
    if (socketHandle < 0) {
        // A timeout is reported first, then a refusal with a hint, then the last system error
        // seen.
        if (timedOut)
            *problem =
                QStringLiteral("no answer from %1 within %2 s").arg(where).arg(OpenLimitMs / 1000);
        else if (lastError == ECONNREFUSED)
            *problem = QStringLiteral("%1 refused the connection: is the port server running "
                                      "and listening there?")
                           .arg(where);
        else
            *problem = QStringLiteral("%1: %2").arg(where, errorText(lastError));
        return false;
    }
    // One request is one segment, sent at once: an exchange is one round trip.
    const int on = 1;
    ::setsockopt(socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socketHandle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socketHandle, IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeoutMs, sizeof UserTimeoutMs);
    // A new connection has not ended, whatever the previous one did.
    ended = false;
    return true;
}

bool NetworkPortDevice::speaksTelnet(Clock::time_point deadline)
{
    // A Telnet server offers its options on connecting. Raw frames would go to it as Telnet
    // data, where a 0xFF byte of a value starts a command and the module gets a short frame.
    return firstByte(std::min(deadline, Clock::now() + std::chrono::milliseconds(RawListenMs))) ==
           TelnetCodec::Iac;
}

// Returns the byte (0..255) without consuming it. It returns -1 when nothing came by until, and -2
// when the socket was readable but gave no byte, as happens when the server closes.
int NetworkPortDevice::firstByte(Clock::time_point until)
{
    struct pollfd pfd = {socketHandle, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, remainingMs(until));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return -1;
    std::uint8_t byte = 0;
    // Peeked: it is taken with the rest when the stream is read.
    if (::recv(socketHandle, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 1)
        return -2;
    return byte;
}

bool NetworkPortDevice::negotiate(Clock::time_point deadline, QString* problem)
{
    // Nothing goes out before the server has shown that it speaks Telnet: on a raw port the
    // option bytes would reach the module as the start of a frame and put every later request
    // out of step with its framing.
    const int first =
        firstByte(std::min(deadline, Clock::now() + std::chrono::milliseconds(ServerFirstMs)));
    // -2 means the server closed, -1 means it was silent, and any other value is data that does
    // not start with IAC.
    if (first < 0 || first != TelnetCodec::Iac) {
        if (first == -2)
            *problem = QStringLiteral("the server closed the connection");
        else if (first == -1)
            *problem = QStringLiteral("the server offered no Telnet options within %1 s: is it "
                                      "a raw TCP port (tcp://)?")
                           .arg(ServerFirstMs / 1000);
        else
            *problem = QStringLiteral("the server sends data, not Telnet: is it a raw TCP port "
                                      "(tcp://)?");
        return false;
    }
    // The codec's option requests go out only after the server's IAC has been seen. The loop below
    // then feeds the server's answers through pump() until the options settle.
    const std::vector<std::uint8_t> opening = telnet.opening();
    if (!sendRaw(opening.data(), opening.size(), deadline)) {
        *problem = QStringLiteral("the connection ended at once");
        return false;
    }
    // Binary both ways and COM-port control, or no line to talk over.
    for (;;) {
        // A refusal of COM-port control or of binary in either direction ends the open at once.
        // Success needs all three options agreed.
        if (telnet.weAreRefused(TelnetCodec::ComPort)) {
            *problem = QStringLiteral("the server offers no COM-port control (RFC 2217)");
            return false;
        }
        if (telnet.weAreRefused(TelnetCodec::Binary) || telnet.theyRefuse(TelnetCodec::Binary)) {
            *problem = QStringLiteral("the server refuses binary transmission");
            return false;
        }
        if (telnet.weDo(TelnetCodec::ComPort) && telnet.weDo(TelnetCodec::Binary) &&
            telnet.theyDo(TelnetCodec::Binary))
            break;
        const int left = remainingMs(deadline);
        struct pollfd pfd = {socketHandle, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, left) <= 0) {
            *problem = QStringLiteral("the server did not agree to a binary line with COM-port "
                                      "control within %1 s")
                           .arg(OpenLimitMs / 1000);
            return false;
        }
        // pump() hands the incoming bytes to the codec, which records the server's option answers,
        // and sends any replies the codec queues.
        if (!pump()) {
            *problem = closedText();
            return false;
        }
    }

    // A rate of 0 asks for the line's rate without changing it.
    const std::pair<std::uint8_t, std::uint32_t> settings[] = {
        {TelnetCodec::SetBaudRate, std::uint32_t(baudrate)},
        {TelnetCodec::SetDataSize, 8},
        {TelnetCodec::SetParity, 1}, // none
        {TelnetCodec::SetStopSize, 1},
    };
    // With baudrate 0 only the first entry, the rate query, goes out. Data size, parity and stop
    // bits are left as the server has them.
    const std::size_t count = baudrate > 0 ? std::size(settings) : 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [command, value] = settings[i];
        // The old answer is forgotten first, so an earlier answer to the same command is not taken
        // for this one's.
        telnet.forgetAnswer(command);
        const std::vector<std::uint8_t> wire = TelnetCodec::comPortCommand(command, value);
        if (!sendRaw(wire.data(), wire.size(), deadline) ||
            !awaitAnswer(command, deadline, problem))
            return false;
        const std::uint32_t answer = *telnet.answer(command);
        if (command == TelnetCodec::SetBaudRate && value == 0) {
            // The server's reported rate is adopted. For example, a line at 9600 sets baudrate to
            // 9600.
            baudrate = int(answer);
            continue;
        }
        // The match must be exact: a server that answers a rate other than the one asked for fails
        // the open.
        if (answer != value) {
            *problem = command == TelnetCodec::SetBaudRate
                           ? QStringLiteral("the server's line does not take %1 baud (it is at %2)")
                                 .arg(value)
                                 .arg(answer)
                           : QStringLiteral("the server's line does not take 8 data bits, no "
                                            "parity and one stop bit");
            return false;
        }
    }
    return true;
}

bool NetworkPortDevice::awaitAnswer(std::uint8_t command, Clock::time_point deadline,
                                    QString* problem)
{
    // Polls and pumps until the codec holds an answer for command, with the wait bounded by the
    // open deadline.
    while (!telnet.answer(command)) {
        const int left = remainingMs(deadline);
        struct pollfd pfd = {socketHandle, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, left) <= 0) {
            *problem = QStringLiteral("the server did not answer the line settings within %1 s")
                           .arg(OpenLimitMs / 1000);
            return false;
        }
        if (!pump()) {
            *problem = closedText();
            return false;
        }
    }
    return true;
}

QString NetworkPortDevice::closedText() const
{
    // A port server says why in words before it closes (ser2net: "Port already in use").
    const std::size_t size = std::min<std::size_t>(arrived.size() - taken, 120);
    const QString said =
        QString::fromLatin1(reinterpret_cast<const char*>(arrived.data() + taken), qsizetype(size))
            .simplified();
    const bool words = !said.isEmpty() && std::all_of(said.begin(), said.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f;
    });
    return words ? QStringLiteral("the server closed the connection: %1").arg(said)
                 : QStringLiteral("the server closed the connection");
}

bool NetworkPortDevice::pump()
{
    // Returns false with no socket, once the connection has ended, or when it ends now. Otherwise
    // it reads whatever is ready without blocking.
    if (socketHandle < 0 || ended)
        return false;
    std::uint8_t raw[4096];
    std::vector<std::uint8_t> replies;
    for (;;) {
        const ssize_t n = ::recv(socketHandle, raw, sizeof raw, MSG_DONTWAIT);
        if (n > 0) {
            // Once every byte has been taken, the buffer is emptied before new data goes in, so
            // arrived does not grow without limit. Unread bytes are kept.
            if (taken > 0 && taken == arrived.size()) {
                arrived.clear();
                taken = 0;
            }
            // On Telnet the codec strips commands, appends the data bytes to arrived, and collects
            // the replies it owes the server.
            if (kind == Kind::Telnet)
                telnet.feed(raw, std::size_t(n), &arrived, &replies);
            else
                arrived.insert(arrived.end(), raw, raw + n);
            // A flood is taken a bounded piece at a time, as the handler consumes it.
            if (std::size_t(n) < sizeof raw || arrived.size() - taken >= 16 * sizeof raw)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended = true; // closed by the server, reset, or timed out
        return false;
    }
    // Replies the codec produced go out after reading, with their own one-second limit. If they
    // cannot be sent, the connection counts as ended.
    if (!replies.empty() && !sendRaw(replies.data(), replies.size(),
                                     Clock::now() + std::chrono::milliseconds(WriteLimitMs))) {
        ended = true;
        return false;
    }
    return true;
}

bool NetworkPortDevice::sendRaw(const std::uint8_t* data, std::size_t size,
                                Clock::time_point deadline)
{
    // Partial sends are looped over, and a full socket buffer waits for room until deadline. Any
    // other error, or time running out, returns false, and some of the data may already have gone
    // out.
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL: a connection the server closed fails the write, it does not kill us.
        const ssize_t n =
            ::send(socketHandle, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd pfd = {socketHandle, POLLOUT, 0};
            const int left = remainingMs(deadline);
            if (left > 0 && ::poll(&pfd, 1, left) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void NetworkPortDevice::shut()
{
    // Besides closing the socket, this resets the codec, the buffers and the ended flag, so the
    // next open starts fresh.
    if (socketHandle < 0)
        return;
    // A helper may hold a copy of the socket: the connection ends for it too, unless it was
    // left to carry on with it.
    if (!helperCarriesOn)
        ::shutdown(socketHandle, SHUT_RDWR);
    ::close(socketHandle);
    socketHandle = -1;
    // The hand-over applies only to the socket it was given for.
    helperCarriesOn = false;
    telnet = TelnetCodec();
    arrived.clear();
    taken = 0;
    ended = false;
}

void NetworkPortDevice::leaveToHelper()
{
    QMutexLocker locker(&lock);
    // The next shut() then closes only this descriptor and does not call shutdown on the
    // connection.
    helperCarriesOn = true;
}

void NetworkPortDevice::close()
{
    QMutexLocker locker(&lock);
    // Calling this a second time does nothing, which lets the destructor call it as well.
    shut();
    if (isPortOpen()) {
        setPortOpen(false);
        QIODevice::close();
    }
}

qint64 NetworkPortDevice::readArrived(char* data, qint64 maxSize)
{
    QMutexLocker locker(&lock);
    if (socketHandle < 0)
        return -1;
    // The socket is read only when every buffered byte has been taken, so buffered data is served
    // without a system call.
    if (taken == arrived.size())
        pump();
    const std::size_t n =
        std::min(arrived.size() - taken, std::size_t(std::max<qint64>(0, maxSize)));
    // 0 means nothing has come yet. -1 means the connection has ended and every byte before the
    // end has been read.
    if (n == 0)
        return ended ? -1 : 0;
    std::memcpy(data, arrived.data() + taken, n);
    taken += n;
    return qint64(n);
}

bool NetworkPortDevice::waitForBytes(int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, ms));
    for (;;) {
        int fd;
        {
            QMutexLocker locker(&lock);
            // true also when the connection has ended, so the caller's next read reports the end
            // rather than waiting on.
            if (taken < arrived.size() || ended)
                return true;
            fd = socketHandle;
        }
        if (fd < 0) {
            // With no socket, the full wait still passes, so a caller that loops on this does not
            // spin.
            if (ms > 0)
                ::usleep(useconds_t(ms) * 1000);
            return false;
        }
        // Unlocked while waiting: another thread may look whether the port is gone.
        struct pollfd pfd = {fd, POLLIN | POLLRDHUP, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, remainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
        QMutexLocker locker(&lock);
        // The socket may have been closed, or replaced, while the lock was free. Then this wait
        // ends with false.
        if (socketHandle != fd)
            return false;
        pump();
        if (taken < arrived.size() || ended)
            return true;
        // Only negotiation came: wait on for data.
        if (remainingMs(deadline) <= 0)
            return false;
    }
}

bool NetworkPortDevice::isGone()
{
    QMutexLocker locker(&lock);
    // A port with no socket counts as closed, not gone. Only a connection that has ended or
    // reports a hang-up or error counts as gone.
    if (socketHandle < 0)
        return false;
    if (ended)
        return true;
    struct pollfd pfd = {socketHandle, POLLRDHUP, 0};
    // A timeout of 0 only looks at the socket's state and never waits.
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

qint64 NetworkPortDevice::readData(char* data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    // A read through QIODevice waits up to 10 ms for data, then takes whatever is buffered.
    waitForBytes(10);
    const qint64 n = readArrived(data, maxSize);
    return n < 0 ? -1 : n;
}

qint64 NetworkPortDevice::writeData(const char* data, qint64 size)
{
    QMutexLocker locker(&lock);
    if (socketHandle < 0 || ended)
        return -1;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteLimitMs);
    bool sent;
    if (kind == Kind::Telnet) {
        // The codec escapes the data so the server does not read a 0xFF data byte as the start of
        // a Telnet command. The caller still gets back its own size, not the escaped one.
        const std::vector<std::uint8_t> escaped = TelnetCodec::escape(bytes, std::size_t(size));
        sent = sendRaw(escaped.data(), escaped.size(), deadline);
    } else {
        sent = sendRaw(bytes, std::size_t(size), deadline);
    }
    if (!sent) {
        Diagnostic(QtWarningMsg) << "write on" << portNameText() << "did not complete";
        return -1;
    }
    return size;
}
