/*
 * Turns the one string that names the record store into a StoreLocation, and that into QPSQL
 * connection settings. storeUrlFromArguments picks the string; fromUrl sorts it into SQLite file,
 * shared database or refusal. For a shared database, configure splits the URI into the fields and
 * options of a QSqlDatabase, and displayName derives a text for showing. Both parse the kept text
 * again without checking it, so they rely on fromUrl having accepted it first.
 */
#include "storelocation.h"

#include <QSqlDatabase>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The url field stays empty, so the rejected text does not travel on with the location.
StoreLocation refused(const QString &refusal, const QString &logReason)
{
    StoreLocation location;
    location.kind = StoreLocation::Kind::Refused;
    location.refusal = refusal;
    location.logReason = logReason;
    return location;
}

bool isPostgresScheme(const QString &scheme)
{
    return scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres");
}

// libpq's conninfo quoting: a value in single quotes, with ' and \ escaped.
QString quoted(const QString &value)
{
    QString text = value;
    // Backslashes are doubled first; the other way round, the backslash put before a quote would
    // be doubled too. For example, it's becomes 'it\'s'.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

StoreLocation StoreLocation::fromUrl(const QString &rawUrl)
{
    const QString text = rawUrl.trimmed();
    StoreLocation location;
    if (text.isEmpty())
        return location;
    const QUrl url(text, QUrl::StrictMode);
    const QString unreadable =
        QStringLiteral("Адрес базы данных (настройка «db/url» или параметр --db) не понят: %1\n"
                       "Ожидается адрес вида postgresql://сервер/база?sslmode=verify-full. "
                       "Пустое значение — файл records.db на этом компьютере.");
    if (!url.isValid() || !isPostgresScheme(url.scheme()))
        return refused(unreadable.arg(url.isValid() ? url.scheme() + QStringLiteral("://…") : QStringLiteral("…")),
                       QStringLiteral("not a postgresql:// URI"));
    const QUrlQuery query(url);
    // A password can stand before the host or among the options after '?', so both places are
    // checked.
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password")))
        return refused(QStringLiteral("Адрес базы данных содержит пароль. Пароли не хранятся в настройках "
                                      "программы: уберите пароль из адреса (настройка «db/url» или параметр --db) "
                                      "и дайте рабочей станции доступ средствами PostgreSQL — файлом паролей "
                                      "~/.pgpass, проверкой по сертификату или Kerberos. Записи не изменены."),
                       QStringLiteral("the URI carries a password, refused"));
    location.kind = Kind::SharedDatabase;
    location.url = text;
    return location;
}

QString StoreLocation::displayName() const
{
    if (kind != Kind::SharedDatabase)
        return QString();
    QUrl url(this->url);
    url.setQuery(QString());
    url.setPassword(QString());
    QString name = url.toString();
    const QUrlQuery query{QUrl(this->url)};
    // Dropping the query also drops a host given as an option, so that one value is put back,
    // decoded.
    if (query.hasQueryItem(QStringLiteral("host")))
        name += QStringLiteral(" (host ") + query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded)
                + QLatin1Char(')');
    return name;
}

bool StoreLocation::configure(QSqlDatabase &db, QString *problem) const
{
    const QUrl url(this->url);
    db.setHostName(url.host(QUrl::FullyDecoded));
    // -1 stands for no port given, which leaves the choice to the driver.
    db.setPort(url.port(-1));
    QString database = url.path(QUrl::FullyDecoded);
    if (database.startsWith(QLatin1Char('/')))
        database.remove(0, 1);
    db.setDatabaseName(database);
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(QString());
    // QPSQL joins the options with ';' into libpq's "key=value" list; a
    // value holding ';' cannot pass through it.
    QStringList options;
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // Names are written unquoted, so '=' or a blank would break them; values are quoted and
        // may hold both. On false, db already has its host, port, database and user, but not these
        // options.
        if (item.first.contains(QLatin1Char(';')) || item.second.contains(QLatin1Char(';'))
            || item.first.contains(QLatin1Char('=')) || item.first.contains(QLatin1Char(' '))) {
            if (problem)
                *problem = QStringLiteral("an option of the URI holds ';', '=' or a blank in its name");
            return false;
        }
        options << item.first + QLatin1Char('=') + quoted(item.second);
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

QString storeUrlFromArguments(const QStringList &arguments, const QString &settingValue)
{
    // Argument 0 is the program's name. The first match wins; a last "--db" with nothing after it
    // falls through to the setting, while "--db=" gives an empty string and so the SQLite file.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--db") && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (argument.startsWith(QLatin1String("--db=")))
            return argument.mid(5);
    }
    return settingValue;
}
