#pragma once

#include <QString>

#include <optional>

namespace transport {

// Where and how to reach the SMTP server, read from the SMTP setting:
//   "host"                     plain SMTP on port 25, no TLS, no AUTH (as it always was)
//   "host:port", "[v6]:port"   another port
//   "smtps://host[:port]"      TLS from the start (port 465 unless given)
//   "smtp://host[:port]"       STARTTLS required (port 25 unless given)
//   "smtp://user:pass@host..." the same with SMTP AUTH (user and password percent-decoded)
struct SmtpServer
{
    enum class Security { None, ImplicitTls, StartTls };

    QString host;    // as written (Unicode for a Japanese domain); never empty
    QString aceHost; // what goes on the wire: punycode, or the bare IPv6 literal
    int port = 25;
    Security security = Security::None;
    QString user; // empty = no AUTH
    QString password;

    // "smtp://host:port/" or "smtps://host:port/" without the user part, for libcurl.
    QString curlUrl(const QString& ehloDomain) const;
    // host:port as shown in error texts (never the password).
    QString displayName() const;
};

// Reads a server value. On failure returns nullopt and a Japanese description in *error that
// never repeats the password.
std::optional<SmtpServer> parseSmtpServer(const QString& value, QString* error);

} // namespace transport
