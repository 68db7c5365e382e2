/*
 * Sends HTTP requests through a QNetworkAccessManager the client owns. send builds a
 * QNetworkRequest with the TLS configuration, timeout, redirect policy and headers, then starts
 * it. When the reply finishes, the callback gets a filled HttpResponse on the event loop of the
 * manager's thread.
 */
#include "platform/qt/qt_http_client.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdlib>

namespace brontel::platform {
namespace {

QSslConfiguration tlsConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Read on every send, so the variable can change between requests; an empty value adds
    // nothing.
    if (const char* extra = std::getenv(QtHttpClient::kExtraCaVariable); extra && *extra) {
        auto certificates = config.caCertificates();
        certificates += QSslCertificate::fromPath(QString::fromLocal8Bit(extra));
        config.setCaCertificates(certificates);
    }
    return config;
}

}  // namespace

QtHttpClient::QtHttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {}

QtHttpClient::~QtHttpClient() = default;

void QtHttpClient::send(base::HttpRequest request, std::function<void(base::HttpResponse)> done) {
    QNetworkRequest qrequest(QUrl(QString::fromStdString(request.url)));
    qrequest.setSslConfiguration(tlsConfiguration());
    qrequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));

    QNetworkReply* reply = nullptr;
    const QByteArray body = QByteArray::fromStdString(request.body);
    // A GET sends no body; every other method goes out as a custom verb carrying it.
    if (request.method == "GET") {
        reply = manager_->get(qrequest);
    } else {
        reply =
            manager_->sendCustomRequest(qrequest, QByteArray::fromStdString(request.method), body);
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        base::HttpResponse response;
        // Without an HTTP status, e.g. on a connection failure, status reads 0 and ok stays false.
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.ok = reply->error() == QNetworkReply::NoError && response.status >= 200 &&
                      response.status < 300;
        if (reply->error() != QNetworkReply::NoError)
            response.error = reply->errorString().toStdString();
        response.body = reply->readAll().toStdString();
        // The reply is the connection's context, so deleting it also ends this connection.
        reply->deleteLater();
        if (done) done(response);
    });
}

}  // namespace brontel::platform
