#include "support/fake_account_server/fake_http_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "support/fake_account_server/fake_http_handler.h"

namespace vellumby::test {

FakeHttpConnection::FakeHttpConnection(QTcpSocket* socket, FakeHttpHandler* handler,
                                       QObject* parent)
    : QObject(parent), socket_(socket), handler_(handler) {
    socket_->setParent(this);
    // An answer's head and body are written apart: neither may wait for the other's
    // acknowledgement.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &FakeHttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &FakeHttpConnection::onBytesWritten);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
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
                parser_.setBodyLimit(handler_->bodyLimit(parser_.request()));
                parser_.setBodyInFile(handler_->bodyInFile(parser_.request()));
                if (parser_.request().header("Expect").compare("100-continue",
                                                               Qt::CaseInsensitive) == 0) {
                    socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                continue;
            case FakeHttpRequestParser::Step::failed:
                deliver(handler_->malformed(parser_.request(), parser_.failure()), false);
                return;
            case FakeHttpRequestParser::Step::complete: {
                const FakeHttpRequest request = parser_.request();
                const bool overLimit = parser_.bodyOverLimit();
                parser_.reset();
                const bool keepAlive = request.keepAlive();
                FakeHttpOutcome outcome = handler_->handle(request, overLimit);
                if (outcome.delayMs > 0) {
                    holding_ = true;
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
    const std::int64_t length = response.bodySize();
    switch (outcome.delivery) {
        case FakeHttpOutcome::Delivery::answer:
            socket_->write(response.head(length, keepAlive));
            sendBody(response, length, !keepAlive);
            return;
        case FakeHttpOutcome::Delivery::close:
            closeConnection();
            return;
        case FakeHttpOutcome::Delivery::truncate:
            socket_->write(response.head(length, false));
            sendBody(response, length / 2, true);
            return;
        case FakeHttpOutcome::Delivery::announceLength:
            socket_->write(response.head(outcome.announcedLength, false));
            sendBody(response, std::min(outcome.announcedLength, length), true);
            return;
    }
}

void FakeHttpConnection::sendBody(const FakeHttpResponse& response, std::int64_t count,
                                  bool thenClose) {
    if (!response.bodyFile) {
        // The body goes as it is (the socket keeps a large array without copying it).
        socket_->write(count == response.body.size() ? response.body
                                                     : response.body.left(qsizetype(count)));
        if (thenClose) closeConnection();
        return;
    }
    sending_ = Sending{response.bodyFile, 0, count, thenClose};
    if (!sendPieces()) holding_ = true;
}

bool FakeHttpConnection::sendPieces() {
    // A piece or two waits in the socket: enough to keep it busy, little memory.
    constexpr std::int64_t kPieceBytes = 1024 * 1024;
    while (sending_->at < sending_->end && socket_->bytesToWrite() < 2 * kPieceBytes) {
        QByteArray piece(qsizetype(std::min(kPieceBytes, sending_->end - sending_->at)),
                         Qt::Uninitialized);
        const std::int64_t got = sending_->file->readAt(sending_->at, piece.data(), piece.size());
        if (got <= 0) break;
        piece.truncate(qsizetype(got));
        socket_->write(piece);
        sending_->at += got;
    }
    if (sending_->at < sending_->end && sending_->at < sending_->file->size()) return false;
    const bool thenClose = sending_->thenClose;
    sending_.reset();
    if (thenClose) closeConnection();
    return true;
}

void FakeHttpConnection::onBytesWritten() {
    if (!sending_ || closing_) return;
    if (!sendPieces()) return;
    holding_ = false;
    processBuffer();
}

void FakeHttpConnection::closeConnection() {
    closing_ = true;
    buffer_.clear();
    socket_->disconnectFromHost();
}

}  // namespace vellumby::test
