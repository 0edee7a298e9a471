#!/bin/sh
# Started by WebKitWebDriver as the browser (see webkit.mjs): runs velmora-webkit-browser with its
# output, where the pages' console messages go, written line by line to $VELMORA_CONSOLE_LOG.
exec stdbuf -oL -eL "$VELMORA_WEBKIT_BROWSER" "$@" >>"$VELMORA_CONSOLE_LOG" 2>&1
