<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ClientMainWindow</name>
    <message>
        <source>Your session has ended.</source>
        <translation>Your session has ended.</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>%1
v%2</source>
        <translation>%1
v%2</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <source>Show</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
</context>
<context>
    <name>NetworkRequest</name>
    <message>
        <source>Continue</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Switching Protocols</source>
        <translation>Switching Protocols</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Processing</translation>
    </message>
    <message>
        <source>Early Hints</source>
        <translation>Early Hints</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Created</translation>
    </message>
    <message>
        <source>Accepted</source>
        <translation>Accepted</translation>
    </message>
    <message>
        <source>Non-Authoritative Information</source>
        <translation>Non-Authoritative Information</translation>
    </message>
    <message>
        <source>No Content</source>
        <translation>No Content</translation>
    </message>
    <message>
        <source>Reset Content</source>
        <translation>Reset Content</translation>
    </message>
    <message>
        <source>Partial Content</source>
        <translation>Partial Content</translation>
    </message>
    <message>
        <source>Multi-Status</source>
        <translation>Multi-Status</translation>
    </message>
    <message>
        <source>Already Reported</source>
        <translation>Already Reported</translation>
    </message>
    <message>
        <source>IM Used</source>
        <translation>IM Used</translation>
    </message>
    <message>
        <source>Multiple Choices</source>
        <translation>Multiple Choices</translation>
    </message>
    <message>
        <source>Moved Permanently</source>
        <translation>Moved Permanently</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Found</translation>
    </message>
    <message>
        <source>See Other</source>
        <translation>See Other</translation>
    </message>
    <message>
        <source>Not Modified</source>
        <translation>Not Modified</translation>
    </message>
    <message>
        <source>Use Proxy</source>
        <translation>Use Proxy</translation>
    </message>
    <message>
        <source>Switch Proxy (Unused)</source>
        <translation>Switch Proxy (Unused)</translation>
    </message>
    <message>
        <source>Temporary Redirect</source>
        <translation>Temporary Redirect</translation>
    </message>
    <message>
        <source>Permanent Redirect</source>
        <translation>Permanent Redirect</translation>
    </message>
    <message>
        <source>Bad Request</source>
        <translation>Bad Request</translation>
    </message>
    <message>
        <source>Unauthorized</source>
        <translation>Unauthorized</translation>
    </message>
    <message>
        <source>Payment Required</source>
        <translation>Payment Required</translation>
    </message>
    <message>
        <source>Forbidden</source>
        <translation>Forbidden</translation>
    </message>
    <message>
        <source>Not Found</source>
        <translation>Not Found</translation>
    </message>
    <message>
        <source>Method Not Allowed</source>
        <translation>Method Not Allowed</translation>
    </message>
    <message>
        <source>Not Acceptable</source>
        <translation>Not Acceptable</translation>
    </message>
    <message>
        <source>Proxy Authentication Required</source>
        <translation>Proxy Authentication Required</translation>
    </message>
    <message>
        <source>Request Timeout</source>
        <translation>Request Timeout</translation>
    </message>
    <message>
        <source>Conflict</source>
        <translation>Conflict</translation>
    </message>
    <message>
        <source>Gone</source>
        <translation>Gone</translation>
    </message>
    <message>
        <source>Length Required</source>
        <translation>Length Required</translation>
    </message>
    <message>
        <source>Precondition Failed</source>
        <translation>Precondition Failed</translation>
    </message>
    <message>
        <source>Content Too Large</source>
        <translation>Content Too Large</translation>
    </message>
    <message>
        <source>URI Too Long</source>
        <translation>URI Too Long</translation>
    </message>
    <message>
        <source>Unsupported Media Type</source>
        <translation>Unsupported Media Type</translation>
    </message>
    <message>
        <source>Range Not Satisfiable</source>
        <translation>Range Not Satisfiable</translation>
    </message>
    <message>
        <source>Expectation Failed</source>
        <translation>Expectation Failed</translation>
    </message>
    <message>
        <source>I&apos;m a teapot (Unused)</source>
        <translation>I&apos;m a teapot (Unused)</translation>
    </message>
    <message>
        <source>Misdirected Request</source>
        <translation>Misdirected Request</translation>
    </message>
    <message>
        <source>Unprocessable Content</source>
        <translation>Unprocessable Content</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>Failed Dependency</source>
        <translation>Failed Dependency</translation>
    </message>
    <message>
        <source>Too Early</source>
        <translation>Too Early</translation>
    </message>
    <message>
        <source>Upgrade Required</source>
        <translation>Upgrade Required</translation>
    </message>
    <message>
        <source>Precondition Required</source>
        <translation>Precondition Required</translation>
    </message>
    <message>
        <source>Too Many Requests</source>
        <translation>Too Many Requests</translation>
    </message>
    <message>
        <source>Request Header Fields Too Large</source>
        <translation>Request Header Fields Too Large</translation>
    </message>
    <message>
        <source>Unavailable For Legal Reasons</source>
        <translation>Unavailable For Legal Reasons</translation>
    </message>
    <message>
        <source>Internal Server Error</source>
        <translation>Internal Server Error</translation>
    </message>
    <message>
        <source>Not Implemented</source>
        <translation>Not Implemented</translation>
    </message>
    <message>
        <source>Bad Gateway</source>
        <translation>Bad Gateway</translation>
    </message>
    <message>
        <source>Service Unavailable</source>
        <translation>Service Unavailable</translation>
    </message>
    <message>
        <source>Gateway Timeout</source>
        <translation>Gateway Timeout</translation>
    </message>
    <message>
        <source>HTTP Version Not Supported</source>
        <translation>HTTP Version Not Supported</translation>
    </message>
    <message>
        <source>Variant Also Negotiates</source>
        <translation>Variant Also Negotiates</translation>
    </message>
    <message>
        <source>Insufficient Storage</source>
        <translation>Insufficient Storage</translation>
    </message>
    <message>
        <source>Loop Detected</source>
        <translation>Loop Detected</translation>
    </message>
    <message>
        <source>Not Extended</source>
        <translation>Not Extended</translation>
    </message>
    <message>
        <source>Network Authentication Required</source>
        <translation>Network Authentication Required</translation>
    </message>
    <message>
        <source>Network read timeout error</source>
        <translation>Network read timeout error</translation>
    </message>
    <message>
        <source>Network Connect Timeout Error</source>
        <translation>Network Connect Timeout Error</translation>
    </message>
    <message>
        <source>Login Time-out</source>
        <translation>Login Time-out</translation>
    </message>
    <message>
        <source>Retry With</source>
        <translation>Retry With</translation>
    </message>
    <message>
        <source>Blocked by Windows Parental Controls</source>
        <translation>Blocked by Windows Parental Controls</translation>
    </message>
    <message>
        <source>No Response</source>
        <translation>No Response</translation>
    </message>
    <message>
        <source>Request header too large</source>
        <translation>Request header too large</translation>
    </message>
    <message>
        <source>SSL Certificate Error</source>
        <translation>SSL Certificate Error</translation>
    </message>
    <message>
        <source>SSL Certificate Required</source>
        <translation>SSL Certificate Required</translation>
    </message>
    <message>
        <source>HTTP Request Sent to HTTPS Port</source>
        <translation>HTTP Request Sent to HTTPS Port</translation>
    </message>
    <message>
        <source>Client Closed Request</source>
        <translation>Client Closed Request</translation>
    </message>
    <message>
        <source>This is fine</source>
        <translation>This is fine</translation>
    </message>
    <message>
        <source>Bandwidth Limit Exceeded</source>
        <translation>Bandwidth Limit Exceeded</translation>
    </message>
</context>
<context>
    <name>OTPDialog</name>
    <message>
        <source>Please enter the OTP</source>
        <translation>Please enter the OTP</translation>
    </message>
</context>
<context>
    <name>PassTypeWrapper</name>
    <message>
        <source>Keyboard Password</source>
        <translation>Keyboard Password</translation>
    </message>
    <message>
        <source>Touch Memory Password</source>
        <translation>Touch Memory Password</translation>
    </message>
    <message>
        <source>Touch Memory Password (Combo)</source>
        <translation>Touch Memory Password (Combo)</translation>
    </message>
</context>
<context>
    <name>ServerConnectionDialog</name>
    <message>
        <source>Server Authentication</source>
        <translation>Server Authentication</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Authentication</translation>
    </message>
    <message>
        <source>Wrong authenticator received</source>
        <translation>Wrong authenticator received</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password Type</source>
        <translation>Password Type</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>not used for this authentication</source>
        <translation>not used for this authentication</translation>
    </message>
    <message>
        <source>OTP</source>
        <translation>OTP</translation>
    </message>
    <message>
        <source>Authentication error!</source>
        <translation>Authentication error!</translation>
    </message>
</context>
<context>
    <name>SmartcardDialog</name>
    <message>
        <source>Please insert smart card or token</source>
        <translation>Please insert smart card or token</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Smartcard</source>
        <translation>Smartcard</translation>
    </message>
</context>
<context>
    <name>SmartcardPinDialog</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Connecting to %1</translation>
    </message>
</context>
<context>
    <name>StandardButtonsRetranslator</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Save All</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Yes to &amp;All</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>N&amp;o to All</source>
        <translation>N&amp;o to All</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignore</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation>Restore Defaults</translation>
    </message>
</context>
<context>
    <name>Style</name>
    <message>
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
</context>
<context>
    <name>TaskNetworkRequest</name>
    <message>
        <source>Connection error.</source>
        <translation>Connection error.</translation>
    </message>
    <message>
        <source>Server error.</source>
        <translation>Server error.</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Data parsing error.</translation>
    </message>
    <message>
        <source>Server timeout error.</source>
        <translation>Server timeout error.</translation>
    </message>
    <message>
        <source>Connection error: %1 - %2.</source>
        <translation>Connection error: %1 - %2.</translation>
    </message>
    <message>
        <source>The server&apos;s reply is too large.</source>
        <translation>The server&apos;s reply is too large.</translation>
    </message>
</context>
<context>
    <name>TaskRequestLoginBase</name>
    <message>
        <source>Invalid credentials.</source>
        <translation>Invalid credentials.</translation>
    </message>
</context>
<context>
    <name>TaskSmartcardAuth</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Connecting to %1</translation>
    </message>
    <message>
        <source>This smart card can not be used for remote access. 
Please try another one.</source>
        <translation>This smart card can not be used for remote access. 
Please try another one.</translation>
    </message>
    <message>
        <source>Failed to load certificates.
</source>
        <translation>Failed to load certificates.
</translation>
    </message>
    <message>
        <source>Wrong PIN.</source>
        <translation>Wrong PIN.</translation>
    </message>
    <message>
        <source>System error.</source>
        <translation>System error.</translation>
    </message>
</context>
<context>
    <name>UserPasswordDialog</name>
    <message>
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
</context>
<context>
    <name>Workplace</name>
    <message>
        <source>Maintenance</source>
        <translation>Maintenance</translation>
    </message>
    <message>
        <source>In Use</source>
        <translation>In Use</translation>
    </message>
    <message>
        <source>To be replaced</source>
        <translation>To be replaced</translation>
    </message>
</context>
<context>
    <name>NewServerDialog</name>
    <message>
        <source>Adding a new server</source>
        <translation>Adding a new server</translation>
    </message>
    <message>
        <source>Enter the connection server address</source>
        <translation>Enter the connection server address</translation>
    </message>
</context>
<context>
    <name>ServerInfoDialog</name>
    <message>
        <source>Connection details</source>
        <translation>Connection details</translation>
    </message>
    <message>
        <source>Farm Name: %1
Server Address: %2
FQDN: %3
Portal Name: %4
IP-address: %5</source>
        <translation>Farm Name: %1
Server Address: %2
FQDN: %3
Portal Name: %4
IP-address: %5</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
</context>
<context>
    <name>ServerSettingsDialog</name>
    <message>
        <source>The settings could not be saved.</source>
        <translation>The settings could not be saved.</translation>
    </message>
    <message>
        <source>The settings file %1 could not be written; the server keeps its previous password.</source>
        <translation>The settings file %1 could not be written; the server keeps its previous password.</translation>
    </message>
    <message>
        <source>The settings file %1 could not be written; the changes last until the client quits.</source>
        <translation>The settings file %1 could not be written; the changes last until the client quits.</translation>
    </message>
    <message>
        <source>Server connection configuration</source>
        <translation>Server connection configuration</translation>
    </message>
    <message>
        <source>Common</source>
        <translation>Common</translation>
    </message>
    <message>
        <source>Session roaming</source>
        <translation>Session roaming</translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation>Advanced settings</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Authentication</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password Type</source>
        <translation>Password Type</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>not used for this authentication</source>
        <translation>not used for this authentication</translation>
    </message>
    <message>
        <source>Restricted by server</source>
        <translation>Restricted by server</translation>
    </message>
    <message>
        <source>Server policies not received</source>
        <translation>Server policies not received</translation>
    </message>
    <message>
        <source>Edit disabled by administrator</source>
        <translation>Edit disabled by administrator</translation>
    </message>
    <message>
        <source>Invalid server address</source>
        <translation>Invalid server address</translation>
    </message>
    <message>
        <source>Activate session roaming management</source>
        <translation>Activate session roaming management</translation>
    </message>
    <message>
        <source>Reconnect to all active and disconnected sessions</source>
        <translation>Reconnect to all active and disconnected sessions</translation>
    </message>
    <message>
        <source>Reconnect only to disconnected sessions</source>
        <translation>Reconnect only to disconnected sessions</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on resource launch:</source>
        <translation>Reconnect to the sessions on resource launch:</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on logon</source>
        <translation>Reconnect to the sessions on logon</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on resource list update</source>
        <translation>Reconnect to the sessions on resource list update</translation>
    </message>
    <message>
        <source>Background resource list refresh period</source>
        <translation>Background resource list refresh period</translation>
    </message>
    <message>
        <source>Refresh resource list every time at a resource launch</source>
        <translation>Refresh resource list every time at a resource launch</translation>
    </message>
    <message>
        <source>Reconnect on connection failure</source>
        <translation>Reconnect on connection failure</translation>
    </message>
    <message>
        <source>Reconnection attempts</source>
        <translation>Reconnection attempts</translation>
    </message>
    <message>
        <source>Do not reconnect</source>
        <translation>Do not reconnect</translation>
    </message>
    <message>
        <source>Connect to RDP via Selvarine Viewer</source>
        <translation>Connect to RDP via Selvarine Viewer</translation>
    </message>
    <message>
        <source>Alternative RDP client is not supported</source>
        <translation>Alternative RDP client is not supported</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Requesting data</source>
        <translation>Requesting data</translation>
    </message>
    <message>
        <source>Connection error</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>Server error</source>
        <translation>Server error</translation>
    </message>
    <message>
        <source>Data error</source>
        <translation>Data error</translation>
    </message>
    <message>
        <source>Server timeout error</source>
        <translation>Server timeout error</translation>
    </message>
    <message>
        <source>Unsupported server version %1</source>
        <translation>Unsupported server version %1</translation>
    </message>
    <message>
        <source>Unsupported server version</source>
        <translation>Unsupported server version</translation>
    </message>
    <message>
        <source>The password could not be saved.</source>
        <translation>The password could not be saved.</translation>
    </message>
    <message>
        <source>The other settings were saved; the server keeps its previous password.</source>
        <translation>The other settings were saved; the server keeps its previous password.</translation>
    </message>
    <message>
        <source>The saved password could not be removed.</source>
        <translation>The saved password could not be removed.</translation>
    </message>
    <message>
        <source>The other settings were saved.</source>
        <translation>The other settings were saved.</translation>
    </message>
</context>
<context>
    <name>ServerItemWidget</name>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
</context>
<context>
    <name>ServerAddItemWidget</name>
    <message>
        <source>Add Server</source>
        <translation>Add Server</translation>
    </message>
</context>
<context>
    <name>TaskServerConnect</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Connecting to %1</translation>
    </message>
    <message>
        <source>Requesting data.</source>
        <translation>Requesting data.</translation>
    </message>
    <message>
        <source>Requesting server information.</source>
        <translation>Requesting server information.</translation>
    </message>
    <message>
        <source>Requesting server settings.</source>
        <translation>Requesting server settings.</translation>
    </message>
    <message>
        <source>Requesting Authenticators.</source>
        <translation>Requesting Authenticators.</translation>
    </message>
    <message>
        <source>Authentication.</source>
        <translation>Authentication.</translation>
    </message>
    <message>
        <source>Your connection is not secure (http).</source>
        <translation>Your connection is not secure (http).</translation>
    </message>
    <message>
        <source>Are you sure you want to continue?</source>
        <translation>Are you sure you want to continue?</translation>
    </message>
    <message>
        <source>Unsupported server version.</source>
        <translation>Unsupported server version.</translation>
    </message>
    <message>
        <source>Current server version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Current server version is %1.&lt;br&gt;Minimum required version is %2.</translation>
    </message>
    <message>
        <source>Current server version is %1.</source>
        <translation>Current server version is %1.</translation>
    </message>
    <message>
        <source>WinNET library is not loaded</source>
        <translation>WinNET library is not loaded</translation>
    </message>
    <message>
        <source>WinNET authentication failed</source>
        <translation>WinNET authentication failed</translation>
    </message>
    <message>
        <source>The workplace is not available.</source>
        <translation>The workplace is not available.</translation>
    </message>
    <message>
        <source>Protocol %1 is not found.</source>
        <translation>Protocol %1 is not found.</translation>
    </message>
    <message>
        <source>The workplace is not found.</source>
        <translation>The workplace is not found.</translation>
    </message>
    <message>
        <source>SSL Error.</source>
        <translation>SSL Error.</translation>
    </message>
    <message>
        <source>%1

Do you want to ignore these error?</source>
        <translation>%1

Do you want to ignore these error?</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Data parsing error.</translation>
    </message>
    <message>
        <source>Authentication in external browser...</source>
        <translation>Authentication in external browser...</translation>
    </message>
    <message>
        <source>Authentication finished. You can close this tab.</source>
        <translation>Authentication finished. You can close this tab.</translation>
    </message>
    <message>
        <source>Data parsing error. You can close this tab.</source>
        <translation>Data parsing error. You can close this tab.</translation>
    </message>
    <message>
        <source>Connection error.</source>
        <translation>Connection error.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplacesConnect</name>
    <message>
        <source>Unable to launch resource. It is not available.</source>
        <translation>Unable to launch resource. It is not available.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplacesUpdate</name>
    <message>
        <source>Refresh resource list...</source>
        <translation>Refresh resource list...</translation>
    </message>
    <message>
        <source>Canceled.</source>
        <translation>Canceled.</translation>
    </message>
    <message>
        <source>Server error.</source>
        <translation>Server error.</translation>
    </message>
    <message>
        <source>Access denied.</source>
        <translation>Access denied.</translation>
    </message>
</context>
<context>
    <name>TaskServerShowInfo</name>
    <message>
        <source>Requesting.</source>
        <translation>Requesting.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplaceConnect</name>
    <message>
        <source>Requesting data.</source>
        <translation>Requesting data.</translation>
    </message>
    <message>
        <source>Requesting server information.</source>
        <translation>Requesting server information.</translation>
    </message>
    <message>
        <source>Requesting required Client version.</source>
        <translation>Requesting required Client version.</translation>
    </message>
    <message>
        <source>Requesting server settings.</source>
        <translation>Requesting server settings.</translation>
    </message>
    <message>
        <source>Send component info.</source>
        <translation>Send component info.</translation>
    </message>
    <message>
        <source>Authentication.</source>
        <translation>Authentication.</translation>
    </message>
    <message>
        <source>Preparing workplace.</source>
        <translation>Preparing workplace.</translation>
    </message>
    <message>
        <source>Connection to the workplace.</source>
        <translation>Connection to the workplace.</translation>
    </message>
    <message>
        <source>Procotol is not set.</source>
        <translation>Procotol is not set.</translation>
    </message>
    <message>
        <source>Contact administrator.</source>
        <translation>Contact administrator.</translation>
    </message>
    <message>
        <source>Unsupported server version.</source>
        <translation>Unsupported server version.</translation>
    </message>
    <message>
        <source>Current server version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Current server version is %1.&lt;br&gt;Minimum required version is %2.</translation>
    </message>
    <message>
        <source>Current server version is %1.</source>
        <translation>Current server version is %1.</translation>
    </message>
    <message>
        <source>Upgrade required.</source>
        <translation>Upgrade required.</translation>
    </message>
    <message>
        <source>Current client version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Current client version is %1.&lt;br&gt;Minimum required version is %2.</translation>
    </message>
    <message>
        <source>Unknown protocol type.</source>
        <translation>Unknown protocol type.</translation>
    </message>
    <message>
        <source>Try to update %1.</source>
        <translation>Try to update %1.</translation>
    </message>
    <message>
        <source>To connect, you need a server version at least %1.</source>
        <translation>To connect, you need a server version at least %1.</translation>
    </message>
    <message>
        <source>Preparing to start.</source>
        <translation>Preparing to start.</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Data parsing error.</translation>
    </message>
    <message>
        <source>You need to have installed %1 to connect to this service.</source>
        <translation>You need to have installed %1 to connect to this service.</translation>
    </message>
    <message>
        <source>You need to have installed one of this software to connect to this service.</source>
        <translation>You need to have installed one of this software to connect to this service.</translation>
    </message>
    <message>
        <source>No compatible version of the %1 was found (requires at least %2).</source>
        <translation>No compatible version of the %1 was found (requires at least %2).</translation>
    </message>
    <message>
        <source>The current version: %1. Please update your software and try again.</source>
        <translation>The current version: %1. Please update your software and try again.</translation>
    </message>
    <message>
        <source>not detected</source>
        <translation>not detected</translation>
    </message>
</context>
<context>
    <name>RemoteViewerFreeRDP</name>
    <message>
        <source>FreeRDP</source>
        <translation>FreeRDP</translation>
    </message>
</context>
<context>
    <name>RemoteViewerSelvarineSPICE</name>
    <message>
        <source>Selvarine Viewer</source>
        <translation>Selvarine Viewer</translation>
    </message>
</context>
<context>
    <name>RemoteViewerSelvarineRDP</name>
    <message>
        <source>Selvarine Viewer</source>
        <translation>Selvarine Viewer</translation>
    </message>
</context>
<context>
    <name>RemoteViewerVendrix</name>
    <message>
        <source>Vendrix Client</source>
        <translation>Vendrix Client</translation>
    </message>
</context>
<context>
    <name>TaskWorkplaceConnect</name>
    <message>
        <source>Connecting to agent.</source>
        <translation>Connecting to agent.</translation>
    </message>
    <message>
        <source>The time limit for the session agent response has been exceeded.</source>
        <translation>The time limit for the session agent response has been exceeded.</translation>
    </message>
    <message>
        <source>Session agent connection error.</source>
        <translation>Session agent connection error.</translation>
    </message>
    <message>
        <source>ZOLT session not created.</source>
        <translation>ZOLT session not created.</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Can&apos;t start %1.</source>
        <translation>Can&apos;t start %1.</translation>
    </message>
</context>
<context>
    <name>WorkplaceItemWidget</name>
    <message>
        <source>Protocol</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>Unsecurely restart the remote workplace</source>
        <translation>Unsecurely restart the remote workplace</translation>
    </message>
    <message>
        <source>Remove from favorites</source>
        <translation>Remove from favorites</translation>
    </message>
    <message>
        <source>Add to favorites</source>
        <translation>Add to favorites</translation>
    </message>
</context>
<context>
    <name>WorkplacesModel</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Favorite</source>
        <translation>Favorite</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Support</translation>
    </message>
</context>
<context>
    <name>TaskWorkplaceChangeState</name>
    <message>
        <source>Are you sure you want to unsecurely restart the remote workplace?</source>
        <translation>Are you sure you want to unsecurely restart the remote workplace?</translation>
    </message>
    <message>
        <source>Requesting.</source>
        <translation>Requesting.</translation>
    </message>
</context>
<context>
    <name>CommandLineUrl</name>
    <message>
        <source>Invalid format.</source>
        <translation>Invalid format.</translation>
    </message>
    <message>
        <source>Scheme is not set.</source>
        <translation>Scheme is not set.</translation>
    </message>
    <message>
        <source>Unsupported scheme &quot;%1&quot;.</source>
        <translation>Unsupported scheme &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Host is not set.</source>
        <translation>Host is not set.</translation>
    </message>
    <message>
        <source>Path is not set.</source>
        <translation>Path is not set.</translation>
    </message>
    <message>
        <source>Wrong path.</source>
        <translation>Wrong path.</translation>
    </message>
</context>
<context>
    <name>TaskStartApplication</name>
    <message>
        <source>Another instance of %1 is already running.</source>
        <translation>Another instance of %1 is already running.</translation>
    </message>
    <message>
        <source>Application will now close.</source>
        <translation>Application will now close.</translation>
    </message>
    <message>
        <source>The running instance cannot be reached to show its window. Application will now close.</source>
        <translation>The running instance cannot be reached to show its window. Application will now close.</translation>
    </message>
    <message>
        <source>The server URL is missing.</source>
        <translation>The server URL is missing.</translation>
    </message>
    <message>
        <source>A link asks to open a workplace of the broker %1.</source>
        <translation>A link asks to open a workplace of the broker %1.</translation>
    </message>
    <message>
        <source>The broker %1 was found in the network&apos;s DNS.</source>
        <translation>The broker %1 was found in the network&apos;s DNS.</translation>
    </message>
    <message>
        <source>This broker is not among your servers, and the connection to it is not encrypted. Connect only if you trust it.</source>
        <translation>This broker is not among your servers, and the connection to it is not encrypted. Connect only if you trust it.</translation>
    </message>
    <message>
        <source>This broker is not among your servers. Connect only if you trust it.</source>
        <translation>This broker is not among your servers. Connect only if you trust it.</translation>
    </message>
    <message>
        <source>D&amp;on&apos;t ask again for this broker</source>
        <translation>D&amp;on&apos;t ask again for this broker</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Connect</translation>
    </message>
</context>
<context>
    <name>TaskQuitApplication</name>
    <message>
        <source>Do you really want to leave?</source>
        <translation>Do you really want to leave?</translation>
    </message>
</context>
<context>
    <name>ClientSettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Selected</translation>
    </message>
    <message>
        <source>Check SSL certificate</source>
        <translation>Check SSL certificate</translation>
    </message>
    <message>
        <source>Not secure connection warning</source>
        <translation>Not secure connection warning</translation>
    </message>
    <message>
        <source>Secure password storage</source>
        <translation>Secure password storage</translation>
    </message>
    <message>
        <source>Hide on close</source>
        <translation>Hide on close</translation>
    </message>
    <message>
        <source>HiDPI (restart required)</source>
        <translation>HiDPI (restart required)</translation>
    </message>
    <message>
        <source>Limit the number of concurrently running instances</source>
        <translation>Limit the number of concurrently running instances</translation>
    </message>
    <message>
        <source>Connect to RDP via Selvarine Viewer</source>
        <translation>Connect to RDP via Selvarine Viewer</translation>
    </message>
</context>
<context>
    <name>ClientAboutDialog</name>
    <message>
        <source>About %1</source>
        <translation>About %1</translation>
    </message>
    <message>
        <source>Technical Info</source>
        <translation>Technical Info</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>Name: %1</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>OS version: %1</source>
        <translation>OS version: %1</translation>
    </message>
    <message>
        <source>Qt version: %1</source>
        <translation>Qt version: %1</translation>
    </message>
    <message>
        <source>Selvarine Viewer: %1</source>
        <translation>Selvarine Viewer: %1</translation>
    </message>
    <message>
        <source>Minimum supported server version: %1</source>
        <translation>Minimum supported server version: %1</translation>
    </message>
    <message>
        <source>Site: &lt;a href=&apos;%1&apos;&gt;&lt;span style=&apos;color:%2;&apos;&gt;%3&lt;/span&gt;&lt;/a&gt;</source>
        <translation>Site: &lt;a href=&apos;%1&apos;&gt;&lt;span style=&apos;color:%2;&apos;&gt;%3&lt;/span&gt;&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Search%1</source>
        <translation>Search%1</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Not found</translation>
    </message>
</context>
<context>
    <name>WorkplacesWidget</name>
    <message>
        <source>Job group</source>
        <translation>Job group</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>All</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation>Favorites</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>Descending</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Refreshing</source>
        <translation>Refreshing</translation>
    </message>
    <message>
        <source>%1

%2</source>
        <translation>%1

%2</translation>
    </message>
</context>
<context>
    <name>TaskTechInfo</name>
    <message>
        <source>Collecting technical information.</source>
        <translation>Collecting technical information.</translation>
    </message>
    <message>
        <source>Collecting server information.</source>
        <translation>Collecting server information.</translation>
    </message>
    <message>
        <source>Saving technical information.</source>
        <translation>Saving technical information.</translation>
    </message>
    <message>
        <source>The technical information could not be saved.</source>
        <translation>The technical information could not be saved.</translation>
    </message>
</context>
<context>
    <name>TechInfoDialog</name>
    <message>
        <source>Technical Information</source>
        <translation>Technical Information</translation>
    </message>
    <message>
        <source>Technical information prepared. You can add comments.</source>
        <translation>Technical information prepared. You can add comments.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
</context>
</TS>
