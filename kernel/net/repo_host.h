// The package repository's host name, one setting of the system chosen at
// build time (cmake -DTSAPP_REPO_HOST=...). A name under the reserved
// .test domain never leaks to a real resolver.
#pragma once

#ifndef TSAPP_REPO_HOST
#define TSAPP_REPO_HOST "repo.tavrel.test"
#endif

constexpr const char tsapp_repo_host[] = TSAPP_REPO_HOST;
