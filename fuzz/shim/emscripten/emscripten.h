// The one name the web module takes from emscripten's header, for building its source natively.
#pragma once

#define EMSCRIPTEN_KEEPALIVE
