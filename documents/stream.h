// The stream interface of the documents library is the project's one stream interface
// (TStream, TMemoryStream and the stream errors in namespace kalvora).
#pragma once

#include "platform/dataset/stream.h"
