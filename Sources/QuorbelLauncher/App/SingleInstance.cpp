#include "QuorbelLauncher/App/SingleInstance.h"

#include "QuorbelLauncher/Core/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "activate\n", or "activate <token>\n" with the later instance's activation token.
const QByteArray kActivate = "activate";
const QByteArray kAnswer = "ok\n";
// The longest request line: the word, a space, a token and the newline.
constexpr qint64 kMaxRequest = 8 + 1 + SingleInstance::maxTokenLength + 1;

// Whether the process at the other end of a connected local socket runs as
// this user. Anyone who can reach the socket file could otherwise make us act.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// $XDG_RUNTIME_DIR when it is a folder of ours that nobody else may enter.
QString privateRuntimeDirectory()
{
    const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        return {};
    struct stat info {};
    if (::stat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(dir);
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent) : QObject(parent), m_serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverNameFor(const QString &bundleIdentifier, const QString &installDirectory)
{
    const QByteArray digest =
        QCryptographicHash::hash(QDir::cleanPath(installDirectory).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = bundleIdentifier + QLatin1Char('-') + QString::number(::geteuid()) + QLatin1Char('-')
                         + QString::fromLatin1(digest);
    const QString runtime = privateRuntimeDirectory();
    // A bare name puts the socket in the temporary folder (Qt's rule).
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool SingleInstance::isWellFormedToken(QStringView token)
{
    if (token.isEmpty() || token.size() > maxTokenLength)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

bool SingleInstance::activateRunningInstance(int timeoutMs, const QString &activationToken)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsThisUser(socket)) {
        Log::info(QStringLiteral("Ignoring a launcher socket owned by another user: ") + m_serverName);
        return false;
    }
    QByteArray request = kActivate;
    if (isWellFormedToken(activationToken))
        request += ' ' + activationToken.toLatin1();
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Only an answer proves that a live launcher heard us.
    while (socket.bytesAvailable() < kAnswer.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.read(kAnswer.size()) == kAnswer;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            delete server;
            return false;
        }
        // Nobody answered before we tried, so the socket is normally a dead
        // launcher's. Ask once more in case another launcher has just started.
        if (activateRunningInstance(500)) {
            delete server;
            return false;
        }
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) // not one of ours
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest + 1);
            if (line.endsWith('\n')) {
                const QByteArray request = line.chopped(1);
                QString token;
                bool ours = request == kActivate;
                if (!ours && request.startsWith(kActivate + ' ')) {
                    token = QString::fromLatin1(request.mid(kActivate.size() + 1));
                    ours = isWellFormedToken(token);
                }
                if (ours) {
                    socket->write(kAnswer);
                    socket->flush();
                    emit activationRequested(token);
                }
            }
            socket->disconnectFromServer();
        });
    }
}
