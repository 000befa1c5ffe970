/*
 * Rethrows a captured exception so that the catch clauses can sort it by type; a null pointer
 * gives an empty text.
 */
#include "failure.h"

namespace vesk {

// utf8_ is built from the member because text has been moved from, which requires text_ to be
// declared before utf8_.
Failure::Failure(QString text, FailureKind kind)
    : text_(std::move(text)), kind_(kind), utf8_(text_.toUtf8()) {}

QString errorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.text();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

FailureKind errorKind(const std::exception_ptr& error) {
    if (!error)
        return FailureKind::Other;
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.kind();
    } catch (...) {
        return FailureKind::Other;
    }
}

} // namespace vesk
