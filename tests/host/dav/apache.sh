#!/usr/bin/env bash
# Starts Apache httpd with mod_dav on 127.0.0.1:PORT, serving DATA at /dav/ with basic
# authentication (USER, PASSWORD), all its files under WORK; runs in the foreground (-X) until
# killed. Usage: apache.sh WORK DATA PORT USER PASSWORD
set -euo pipefail
WORK=$1 DATA=$2 PORT=$3 USER_NAME=$4 PASSWORD=$5
MODULES=/usr/lib/apache2/modules
mkdir -p "$WORK/logs" "$WORK/lock"
htpasswd -bc "$WORK/htpasswd" "$USER_NAME" "$PASSWORD" 2>/dev/null
chmod 644 "$WORK/htpasswd"
RUN_AS=
if [ "$(id -u)" -eq 0 ]; then
  # As root, httpd drops to an unprivileged user: that user owns the served folder and the lock database.
  RUN_AS=$'User nobody\nGroup nogroup'
  chown -R nobody:nogroup "$DATA" "$WORK/lock"
fi
cat > "$WORK/httpd.conf" <<CONF
ServerRoot "$WORK"
ServerName 127.0.0.1
Listen 127.0.0.1:$PORT
PidFile "$WORK/httpd.pid"
ErrorLog "$WORK/logs/error.log"
LogLevel warn
$RUN_AS
LoadModule mpm_event_module $MODULES/mod_mpm_event.so
LoadModule authn_core_module $MODULES/mod_authn_core.so
LoadModule authn_file_module $MODULES/mod_authn_file.so
LoadModule authz_core_module $MODULES/mod_authz_core.so
LoadModule authz_user_module $MODULES/mod_authz_user.so
LoadModule auth_basic_module $MODULES/mod_auth_basic.so
LoadModule alias_module $MODULES/mod_alias.so
LoadModule dav_module $MODULES/mod_dav.so
LoadModule dav_fs_module $MODULES/mod_dav_fs.so
StartServers 1
ServerLimit 1
ThreadLimit 8
ThreadsPerChild 8
MaxRequestWorkers 8
DavLockDB "$WORK/lock/DavLock"
DocumentRoot "$DATA"
Alias /dav "$DATA"
<Directory "$DATA">
  Dav On
  AuthType Basic
  AuthName "velmora test"
  AuthUserFile "$WORK/htpasswd"
  Require valid-user
</Directory>
CONF
exec apache2 -X -f "$WORK/httpd.conf"
