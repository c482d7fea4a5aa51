#include <gtest/gtest.h>

#include "weburl/url.h"
