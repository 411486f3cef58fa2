#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One launcher per user and install folder: the first one answers on a local
// socket, a later one asks it to come to the front and leaves.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a private folder of this
// user, in the temporary folder otherwise; either way it is open to this user
// only, and both ends check that the other end runs as the same user before
// they act on it.
//
// Main thread only; activationRequested() is emitted from the event loop.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The server name for this user and install folder: the identifier, the
    // user id and a digest of the folder's path (socket paths are short).
    static QString serverNameFor(const QString &bundleIdentifier, const QString &installDirectory);

    const QString &serverName() const { return m_serverName; }

    // Asks a running instance to come to the front and waits (at most
    // `timeoutMs`) for its answer. True only when a live instance of this
    // user answered. `activationToken` is the desktop's permission for this
    // start to take the focus (an XDG activation token): Wayland compositors
    // let the running instance's window come forward only with it.
    bool activateRunningInstance(int timeoutMs = 2000, const QString &activationToken = {});

    // Whether a token may travel in the request: printable ASCII without
    // spaces, at most `maxTokenLength` characters. Anything else is dropped
    // and the request goes without one.
    static bool isWellFormedToken(QStringView token);
    static constexpr int maxTokenLength = 1024;

    // Starts answering later instances. A socket left behind by a launcher
    // that died is replaced. False when the name cannot be taken.
    bool listen();

signals:
    // `activationToken` is the later instance's token, empty when it had none.
    void activationRequested(const QString &activationToken);

private:
    void acceptConnections();

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};
