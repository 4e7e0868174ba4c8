/*
 * Drives one client socket through reading, parsing, handling and answering. Arriving bytes go
 * straight into the parser's body or into buffer_; processBuffer then steps the parser until it
 * needs more, and deliver writes what the handler's outcome asks for. Two flags gate that loop:
 * holding_ makes later requests wait behind a delayed answer, so answers leave in the order of
 * their requests, and closing_ discards further input once the connection is ending.
 */
#include "support/fake_account_server/fake_http_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "support/fake_account_server/fake_http_handler.h"

namespace vellumby::test {

FakeHttpConnection::FakeHttpConnection(QTcpSocket* socket, FakeHttpHandler* handler,
                                       QObject* parent)
    : QObject(parent), socket_(socket), handler_(handler) {
    // The socket now lives and dies with this object, which deletes itself when the socket
    // disconnects.
    socket_->setParent(this);
    // An answer's head and body are written apart: neither may wait for the other's
    // acknowledgement.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &FakeHttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes that came before the connect above have already had their readyRead; without this call
    // a request received whole would wait for a signal that may not come.
    if (socket_->bytesAvailable() > 0) onReadyRead();
}

void FakeHttpConnection::onReadyRead() {
    if (closing_) {
        socket_->readAll();
        return;
    }
    // A body goes from the socket straight into its room; what follows it is buffered.
    if (buffer_.isEmpty()) parser_.receiveBody(*socket_);
    buffer_ += socket_->readAll();
    processBuffer();
}

void FakeHttpConnection::processBuffer() {
    while (!holding_ && !closing_) {
        switch (parser_.advance(buffer_)) {
            case FakeHttpRequestParser::Step::needMore:
                return;
            case FakeHttpRequestParser::Step::headReady:
                // The limit has to be set before the next advance(), which decides by it whether
                // to reserve room for the body; reset() has put it back to 0.
                parser_.setBodyLimit(handler_->bodyLimit(parser_.request()));
                if (parser_.request().header("Expect").compare("100-continue",
                                                               Qt::CaseInsensitive) == 0) {
                    socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                continue;
            case FakeHttpRequestParser::Step::failed:
                deliver(handler_->malformed(parser_.request(), parser_.failure()), false);
                return;
            case FakeHttpRequestParser::Step::complete: {
                // Copied because reset() empties the parser's request. Bytes of a following
                // request stay in buffer_.
                const FakeHttpRequest request = parser_.request();
                const bool overLimit = parser_.bodyOverLimit();
                parser_.reset();
                const bool keepAlive = request.keepAlive();
                FakeHttpOutcome outcome = handler_->handle(request, overLimit);
                if (outcome.delayMs > 0) {
                    holding_ = true;
                    // With `this` as context the timer does not fire once the connection is
                    // deleted. Requests that arrived during the delay are taken up by
                    // processBuffer afterwards.
                    QTimer::singleShot(outcome.delayMs, this, [this, outcome, keepAlive] {
                        holding_ = false;
                        deliver(outcome, keepAlive);
                        processBuffer();
                    });
                    return;
                }
                deliver(outcome, keepAlive);
                continue;
            }
        }
    }
}

void FakeHttpConnection::deliver(const FakeHttpOutcome& outcome, bool keepAlive) {
    if (closing_) return;
    const FakeHttpResponse& response = outcome.response;
    switch (outcome.delivery) {
        case FakeHttpOutcome::Delivery::answer:
            // The body goes as it is (the socket keeps a large array without copying it).
            socket_->write(response.head(response.body.size(), keepAlive));
            socket_->write(response.body);
            if (!keepAlive) closeConnection();
            return;
        case FakeHttpOutcome::Delivery::close:
            closeConnection();
            return;
        case FakeHttpOutcome::Delivery::truncate:
            socket_->write(response.head(response.body.size(), false) +
                           response.body.left(response.body.size() / 2));
            closeConnection();
            return;
        case FakeHttpOutcome::Delivery::announceLength: {
            // With a body of 10 bytes, an announced length of 4 sends 4 bytes, and one of 20 sends
            // all 10 and then closes short.
            const auto sent = static_cast<qsizetype>(
                std::min<std::int64_t>(outcome.announcedLength, response.body.size()));
            socket_->write(response.head(outcome.announcedLength, false) +
                           response.body.left(sent));
            closeConnection();
            return;
        }
    }
}

void FakeHttpConnection::closeConnection() {
    closing_ = true;
    buffer_.clear();
    // Qt writes out pending bytes before it disconnects, so an answer just written still leaves.
    socket_->disconnectFromHost();
}

}  // namespace vellumby::test
