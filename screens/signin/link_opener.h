// The sign-in and account screens open their web pages through the URL launcher service.
#pragma once

#include "platform/url_launcher.h"
