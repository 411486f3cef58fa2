#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of every error raised by the platform layer (HTTP, JSON, file system,
// processes, workspace). Errors travel as exceptions and pass unchanged up to
// the launcher model, which shows description() to the player and logs text().
class PlatformError : public std::exception
{
public:
    PlatformError(QString domain, long long code, QString description);
    ~PlatformError() override;

    // A short name of the area the error comes from, e.g. "UrlError".
    QString domain() const { return m_domain; }
    // A stable number within the domain.
    long long code() const { return m_code; }
    // A sentence a player can read (the "localized description").
    QString description() const { return m_description; }
    // One line naming domain, code and description, for the log.
    virtual QString text() const;

    const char *what() const noexcept override;

private:
    QString m_domain;
    long long m_code;
    QString m_description;
    mutable std::string m_what;
};

// A failed operation on a file or folder.
class FileSystemError : public PlatformError
{
public:
    FileSystemError(int errnoValue, QString operation, QString path);

    QString path() const { return m_path; }
    QString text() const override;

private:
    QString m_path;
};

// A document that is not the JSON the caller expected.
class JsonError : public PlatformError
{
public:
    enum Code { notJson = 1, wrongShape = 2, missingMember = 3, wrongType = 4 };
    JsonError(Code code, QString description);
};

// The workspace could not open an application.
class WorkspaceError : public PlatformError
{
public:
    enum Code { applicationNotFound = 1, notAnApplication = 2, launchFailed = 3 };
    WorkspaceError(Code code, QString description);
};

// A tool could not be started.
class ProcessError : public PlatformError
{
public:
    ProcessError(int errnoValue, QString tool);
};

// Makes any text one line, so an error's text form never breaks a log line.
QString singleLine(QString text);

// The system's sentence for an errno value ("No such file or directory").
QString errnoText(int value);
