/*
 * Narrows a 64-bit service result to int, throwing EServiceError when it falls outside the 32-bit
 * range.
 */
#include "VEZAZUR.h"

#include <limits>

int NarrowResult(qint64 value)
{
    // Both bounds are inclusive, so 2147483647 still returns while 2147483648 throws.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw EServiceError(QStringLiteral("Integer overflow: %1 is outside the 32-bit range").arg(value));
    return int(value);
}
