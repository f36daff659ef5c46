/**
 * @file koshadow_version.h
 * @brief The version these headers belong to, made by the build from the
 * project's one version. Included by koshadow.h.
 */
#ifndef KOSHADOW_VERSION_H
#define KOSHADOW_VERSION_H

/** the major version: a new one breaks the ABI */
#define KOSHADOW_VERSION_MAJOR 1
/** the minor version: additions */
#define KOSHADOW_VERSION_MINOR 0
/** the patch version: fixes */
#define KOSHADOW_VERSION_PATCH 0
/** "major.minor.patch" */
#define KOSHADOW_VERSION_STRING "1.0.0"
/** major * 10000 + minor * 100 + patch, as koGetVersion gives it */
#define KOSHADOW_VERSION \
    (KOSHADOW_VERSION_MAJOR * 10000 + KOSHADOW_VERSION_MINOR * 100 + KOSHADOW_VERSION_PATCH)

#endif /* KOSHADOW_VERSION_H */
