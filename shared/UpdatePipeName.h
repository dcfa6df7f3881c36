// The update service's command pipe as its clients name it: "\\%s\pipe\%s"
// with the server and this name ("." for this computer). Header only, plain
// text constants (the service's portable pipe texts include it).
#pragma once

#define CVX_UPDATE_PIPE_NAME "EXConfigureServer"
