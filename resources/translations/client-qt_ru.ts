<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>ClientMainWindow</name>
    <message>
        <source>Your session has ended.</source>
        <translation>Ваш сеанс завершён.</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>%1
v%2</source>
        <translation>%1
версия %2</translation>
    </message>
</context>
<context>
    <name>SystemTrayIcon</name>
    <message>
        <source>Show</source>
        <translation>Показать</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Скрыть</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
</context>
<context>
    <name>NetworkRequest</name>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Switching Protocols</source>
        <translation>Переключение протоколов</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Идёт обработка</translation>
    </message>
    <message>
        <source>Early Hints</source>
        <translation>Ранние подсказки</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Создано</translation>
    </message>
    <message>
        <source>Accepted</source>
        <translation>Принято</translation>
    </message>
    <message>
        <source>Non-Authoritative Information</source>
        <translation>Информация не авторитетна</translation>
    </message>
    <message>
        <source>No Content</source>
        <translation>Нет содержимого</translation>
    </message>
    <message>
        <source>Reset Content</source>
        <translation>Сбросить содержимое</translation>
    </message>
    <message>
        <source>Partial Content</source>
        <translation>Частичное содержимое</translation>
    </message>
    <message>
        <source>Multi-Status</source>
        <translation>Многостатусный ответ</translation>
    </message>
    <message>
        <source>Already Reported</source>
        <translation>Уже сообщалось</translation>
    </message>
    <message>
        <source>IM Used</source>
        <translation>Использовано IM</translation>
    </message>
    <message>
        <source>Multiple Choices</source>
        <translation>Множество выборов</translation>
    </message>
    <message>
        <source>Moved Permanently</source>
        <translation>Перемещено навсегда</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Найдено</translation>
    </message>
    <message>
        <source>See Other</source>
        <translation>Смотреть другое</translation>
    </message>
    <message>
        <source>Not Modified</source>
        <translation>Не изменялось</translation>
    </message>
    <message>
        <source>Use Proxy</source>
        <translation>Использовать прокси</translation>
    </message>
    <message>
        <source>Switch Proxy (Unused)</source>
        <translation>Переключить прокси (не используется)</translation>
    </message>
    <message>
        <source>Temporary Redirect</source>
        <translation>Временное перенаправление</translation>
    </message>
    <message>
        <source>Permanent Redirect</source>
        <translation>Постоянное перенаправление</translation>
    </message>
    <message>
        <source>Bad Request</source>
        <translation>Неверный запрос</translation>
    </message>
    <message>
        <source>Unauthorized</source>
        <translation>Не авторизован</translation>
    </message>
    <message>
        <source>Payment Required</source>
        <translation>Необходима оплата</translation>
    </message>
    <message>
        <source>Forbidden</source>
        <translation>Запрещено</translation>
    </message>
    <message>
        <source>Not Found</source>
        <translation>Не найдено</translation>
    </message>
    <message>
        <source>Method Not Allowed</source>
        <translation>Метод не поддерживается</translation>
    </message>
    <message>
        <source>Not Acceptable</source>
        <translation>Неприемлемо</translation>
    </message>
    <message>
        <source>Proxy Authentication Required</source>
        <translation>Необходима аутентификация прокси</translation>
    </message>
    <message>
        <source>Request Timeout</source>
        <translation>Истекло время ожидания запроса</translation>
    </message>
    <message>
        <source>Conflict</source>
        <translation>Конфликт</translation>
    </message>
    <message>
        <source>Gone</source>
        <translation>Удалён</translation>
    </message>
    <message>
        <source>Length Required</source>
        <translation>Необходима длина</translation>
    </message>
    <message>
        <source>Precondition Failed</source>
        <translation>Условие ложно</translation>
    </message>
    <message>
        <source>Content Too Large</source>
        <translation>Содержимое слишком велико</translation>
    </message>
    <message>
        <source>URI Too Long</source>
        <translation>URI слишком длинный</translation>
    </message>
    <message>
        <source>Unsupported Media Type</source>
        <translation>Неподдерживаемый тип данных</translation>
    </message>
    <message>
        <source>Range Not Satisfiable</source>
        <translation>Диапазон не достижим</translation>
    </message>
    <message>
        <source>Expectation Failed</source>
        <translation>Ожидание не оправдалось</translation>
    </message>
    <message>
        <source>I&apos;m a teapot (Unused)</source>
        <translation>Я — чайник (не используется)</translation>
    </message>
    <message>
        <source>Misdirected Request</source>
        <translation>Неверно адресованный запрос</translation>
    </message>
    <message>
        <source>Unprocessable Content</source>
        <translation>Необрабатываемое содержимое</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Заблокировано</translation>
    </message>
    <message>
        <source>Failed Dependency</source>
        <translation>Невыполненная зависимость</translation>
    </message>
    <message>
        <source>Too Early</source>
        <translation>Слишком рано</translation>
    </message>
    <message>
        <source>Upgrade Required</source>
        <translation>Необходимо обновление</translation>
    </message>
    <message>
        <source>Precondition Required</source>
        <translation>Необходимо предусловие</translation>
    </message>
    <message>
        <source>Too Many Requests</source>
        <translation>Слишком много запросов</translation>
    </message>
    <message>
        <source>Request Header Fields Too Large</source>
        <translation>Поля заголовка запроса слишком большие</translation>
    </message>
    <message>
        <source>Unavailable For Legal Reasons</source>
        <translation>Недоступно по юридическим причинам</translation>
    </message>
    <message>
        <source>Internal Server Error</source>
        <translation>Внутренняя ошибка сервера</translation>
    </message>
    <message>
        <source>Not Implemented</source>
        <translation>Не реализовано</translation>
    </message>
    <message>
        <source>Bad Gateway</source>
        <translation>Ошибочный шлюз</translation>
    </message>
    <message>
        <source>Service Unavailable</source>
        <translation>Сервис недоступен</translation>
    </message>
    <message>
        <source>Gateway Timeout</source>
        <translation>Шлюз не отвечает</translation>
    </message>
    <message>
        <source>HTTP Version Not Supported</source>
        <translation>Версия HTTP не поддерживается</translation>
    </message>
    <message>
        <source>Variant Also Negotiates</source>
        <translation>Вариант тоже проводит согласование</translation>
    </message>
    <message>
        <source>Insufficient Storage</source>
        <translation>Переполнение хранилища</translation>
    </message>
    <message>
        <source>Loop Detected</source>
        <translation>Обнаружено бесконечное перенаправление</translation>
    </message>
    <message>
        <source>Not Extended</source>
        <translation>Не расширено</translation>
    </message>
    <message>
        <source>Network Authentication Required</source>
        <translation>Требуется сетевая аутентификация</translation>
    </message>
    <message>
        <source>Network read timeout error</source>
        <translation>Истекло время ожидания чтения из сети</translation>
    </message>
    <message>
        <source>Network Connect Timeout Error</source>
        <translation>Истекло время ожидания подключения к сети</translation>
    </message>
    <message>
        <source>Login Time-out</source>
        <translation>Истекло время ожидания входа</translation>
    </message>
    <message>
        <source>Retry With</source>
        <translation>Повторить с</translation>
    </message>
    <message>
        <source>Blocked by Windows Parental Controls</source>
        <translation>Заблокировано родительским контролем Windows</translation>
    </message>
    <message>
        <source>No Response</source>
        <translation>Нет ответа</translation>
    </message>
    <message>
        <source>Request header too large</source>
        <translation>Заголовок запроса слишком большой</translation>
    </message>
    <message>
        <source>SSL Certificate Error</source>
        <translation>Ошибка сертификата SSL</translation>
    </message>
    <message>
        <source>SSL Certificate Required</source>
        <translation>Требуется сертификат SSL</translation>
    </message>
    <message>
        <source>HTTP Request Sent to HTTPS Port</source>
        <translation>HTTP-запрос отправлен на порт HTTPS</translation>
    </message>
    <message>
        <source>Client Closed Request</source>
        <translation>Клиент закрыл запрос</translation>
    </message>
    <message>
        <source>This is fine</source>
        <translation>Всё в порядке</translation>
    </message>
    <message>
        <source>Bandwidth Limit Exceeded</source>
        <translation>Исчерпана пропускная способность канала</translation>
    </message>
</context>
<context>
    <name>OTPDialog</name>
    <message>
        <source>Please enter the OTP</source>
        <translation>Введите одноразовый код</translation>
    </message>
</context>
<context>
    <name>PassTypeWrapper</name>
    <message>
        <source>Keyboard Password</source>
        <translation>Пароль с клавиатуры</translation>
    </message>
    <message>
        <source>Touch Memory Password</source>
        <translation>Пароль из Touch Memory</translation>
    </message>
    <message>
        <source>Touch Memory Password (Combo)</source>
        <translation>Пароль из Touch Memory (комбинированный)</translation>
    </message>
</context>
<context>
    <name>ServerConnectionDialog</name>
    <message>
        <source>Server Authentication</source>
        <translation>Аутентификация на сервере</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Аутентификация</translation>
    </message>
    <message>
        <source>Wrong authenticator received</source>
        <translation>Получен неверный аутентификатор</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password Type</source>
        <translation>Тип пароля</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>not used for this authentication</source>
        <translation>не используется при этой аутентификации</translation>
    </message>
    <message>
        <source>OTP</source>
        <translation>Код OTP</translation>
    </message>
    <message>
        <source>Authentication error!</source>
        <translation>Ошибка аутентификации!</translation>
    </message>
</context>
<context>
    <name>SmartcardDialog</name>
    <message>
        <source>Please insert smart card or token</source>
        <translation>Вставьте смарт-карту или токен</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Имя пользователя</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Smartcard</source>
        <translation>Смарт-карта</translation>
    </message>
</context>
<context>
    <name>SmartcardPinDialog</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Подключение к %1</translation>
    </message>
</context>
<context>
    <name>StandardButtonsRetranslator</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Сохранить всё</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Да</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Да для &amp;всех</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Нет</translation>
    </message>
    <message>
        <source>N&amp;o to All</source>
        <translation>Н&amp;ет для всех</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Прервать</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Игнорировать</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Не сохранять</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Сбросить</translation>
    </message>
    <message>
        <source>Restore Defaults</source>
        <translation>По умолчанию</translation>
    </message>
</context>
<context>
    <name>Style</name>
    <message>
        <source>Light</source>
        <translation>Светлая</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Тёмная</translation>
    </message>
</context>
<context>
    <name>TaskNetworkRequest</name>
    <message>
        <source>Connection error.</source>
        <translation>Ошибка соединения.</translation>
    </message>
    <message>
        <source>Server error.</source>
        <translation>Ошибка сервера.</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Ошибка разбора данных.</translation>
    </message>
    <message>
        <source>Server timeout error.</source>
        <translation>Сервер не ответил вовремя.</translation>
    </message>
    <message>
        <source>Connection error: %1 - %2.</source>
        <translation>Ошибка соединения: %1 - %2.</translation>
    </message>
    <message>
        <source>The server&apos;s reply is too large.</source>
        <translation>Ответ сервера слишком велик.</translation>
    </message>
</context>
<context>
    <name>TaskRequestLoginBase</name>
    <message>
        <source>Invalid credentials.</source>
        <translation>Неверные учётные данные.</translation>
    </message>
</context>
<context>
    <name>TaskSmartcardAuth</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Подключение к %1</translation>
    </message>
    <message>
        <source>This smart card can not be used for remote access. 
Please try another one.</source>
        <translation>Эту смарт-карту нельзя использовать для удалённого доступа. 
Попробуйте другую.</translation>
    </message>
    <message>
        <source>Failed to load certificates.
</source>
        <translation>Не удалось загрузить сертификаты.
</translation>
    </message>
    <message>
        <source>Wrong PIN.</source>
        <translation>Неверный PIN-код.</translation>
    </message>
    <message>
        <source>System error.</source>
        <translation>Системная ошибка.</translation>
    </message>
</context>
<context>
    <name>UserPasswordDialog</name>
    <message>
        <source>Username</source>
        <translation>Имя пользователя</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
</context>
<context>
    <name>Workplace</name>
    <message>
        <source>Maintenance</source>
        <translation>Обслуживание</translation>
    </message>
    <message>
        <source>In Use</source>
        <translation>Используется</translation>
    </message>
    <message>
        <source>To be replaced</source>
        <translation>Будет заменено</translation>
    </message>
</context>
<context>
    <name>NewServerDialog</name>
    <message>
        <source>Adding a new server</source>
        <translation>Добавление нового сервера</translation>
    </message>
    <message>
        <source>Enter the connection server address</source>
        <translation>Введите адрес сервера подключения</translation>
    </message>
</context>
<context>
    <name>ServerInfoDialog</name>
    <message>
        <source>Connection details</source>
        <translation>Сведения о подключении</translation>
    </message>
    <message>
        <source>Farm Name: %1
Server Address: %2
FQDN: %3
Portal Name: %4
IP-address: %5</source>
        <translation>Имя фермы: %1
Адрес сервера: %2
FQDN: %3
Имя портала: %4
IP-адрес: %5</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Копировать</translation>
    </message>
</context>
<context>
    <name>ServerSettingsDialog</name>
    <message>
        <source>The settings could not be saved.</source>
        <translation>Не удалось сохранить настройки.</translation>
    </message>
    <message>
        <source>The settings file %1 could not be written; the server keeps its previous password.</source>
        <translation>Не удалось записать файл настроек %1; для сервера сохранён прежний пароль.</translation>
    </message>
    <message>
        <source>The settings file %1 could not be written; the changes last until the client quits.</source>
        <translation>Не удалось записать файл настроек %1; изменения действуют до выхода из клиента.</translation>
    </message>
    <message>
        <source>Server connection configuration</source>
        <translation>Настройка подключения к серверу</translation>
    </message>
    <message>
        <source>Common</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Session roaming</source>
        <translation>Роуминг сессий</translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation>Дополнительные настройки</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Комментарий</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Аутентификация</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Логин</translation>
    </message>
    <message>
        <source>Password Type</source>
        <translation>Тип пароля</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>not used for this authentication</source>
        <translation>не используется для этой аутентификации</translation>
    </message>
    <message>
        <source>Restricted by server</source>
        <translation>Ограничено сервером</translation>
    </message>
    <message>
        <source>Server policies not received</source>
        <translation>Политики сервера не получены</translation>
    </message>
    <message>
        <source>Edit disabled by administrator</source>
        <translation>Изменение запрещено администратором</translation>
    </message>
    <message>
        <source>Invalid server address</source>
        <translation>Неверный адрес сервера</translation>
    </message>
    <message>
        <source>Activate session roaming management</source>
        <translation>Включить управление роумингом сессий</translation>
    </message>
    <message>
        <source>Reconnect to all active and disconnected sessions</source>
        <translation>Переподключаться ко всем активным и отключённым сессиям</translation>
    </message>
    <message>
        <source>Reconnect only to disconnected sessions</source>
        <translation>Переподключаться только к отключённым сессиям</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on resource launch:</source>
        <translation>Переподключение к сессиям при запуске ресурса:</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on logon</source>
        <translation>Переподключаться к сессиям при входе</translation>
    </message>
    <message>
        <source>Reconnect to the sessions on resource list update</source>
        <translation>Переподключаться к сессиям при обновлении списка ресурсов</translation>
    </message>
    <message>
        <source>Background resource list refresh period</source>
        <translation>Период фонового обновления списка ресурсов</translation>
    </message>
    <message>
        <source>Refresh resource list every time at a resource launch</source>
        <translation>Обновлять список ресурсов при каждом запуске ресурса</translation>
    </message>
    <message>
        <source>Reconnect on connection failure</source>
        <translation>Переподключение при обрыве соединения</translation>
    </message>
    <message>
        <source>Reconnection attempts</source>
        <translation>Попытки переподключения</translation>
    </message>
    <message>
        <source>Do not reconnect</source>
        <translation>Не переподключаться</translation>
    </message>
    <message>
        <source>Connect to RDP via Selvarine Viewer</source>
        <translation>Подключаться по RDP через Selvarine Viewer</translation>
    </message>
    <message>
        <source>Alternative RDP client is not supported</source>
        <translation>Другой RDP-клиент не поддерживается</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Requesting data</source>
        <translation>Запрос данных</translation>
    </message>
    <message>
        <source>Connection error</source>
        <translation>Ошибка соединения</translation>
    </message>
    <message>
        <source>Server error</source>
        <translation>Ошибка сервера</translation>
    </message>
    <message>
        <source>Data error</source>
        <translation>Ошибка данных</translation>
    </message>
    <message>
        <source>Server timeout error</source>
        <translation>Превышено время ожидания сервера</translation>
    </message>
    <message>
        <source>Unsupported server version %1</source>
        <translation>Неподдерживаемая версия сервера %1</translation>
    </message>
    <message>
        <source>Unsupported server version</source>
        <translation>Неподдерживаемая версия сервера</translation>
    </message>
    <message>
        <source>The password could not be saved.</source>
        <translation>Не удалось сохранить пароль.</translation>
    </message>
    <message>
        <source>The other settings were saved; the server keeps its previous password.</source>
        <translation>Остальные настройки сохранены; у сервера остаётся прежний пароль.</translation>
    </message>
    <message>
        <source>The saved password could not be removed.</source>
        <translation>Не удалось удалить сохранённый пароль.</translation>
    </message>
    <message>
        <source>The other settings were saved.</source>
        <translation>Остальные настройки сохранены.</translation>
    </message>
</context>
<context>
    <name>ServerItemWidget</name>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
</context>
<context>
    <name>ServerAddItemWidget</name>
    <message>
        <source>Add Server</source>
        <translation>Добавить сервер</translation>
    </message>
</context>
<context>
    <name>TaskServerConnect</name>
    <message>
        <source>Connecting to %1</source>
        <translation>Подключение к %1</translation>
    </message>
    <message>
        <source>Requesting data.</source>
        <translation>Запрос данных.</translation>
    </message>
    <message>
        <source>Requesting server information.</source>
        <translation>Запрос информации о сервере.</translation>
    </message>
    <message>
        <source>Requesting server settings.</source>
        <translation>Запрос настроек сервера.</translation>
    </message>
    <message>
        <source>Requesting Authenticators.</source>
        <translation>Запрос списка аутентификаторов.</translation>
    </message>
    <message>
        <source>Authentication.</source>
        <translation>Аутентификация.</translation>
    </message>
    <message>
        <source>Your connection is not secure (http).</source>
        <translation>Ваше подключение не защищено (http).</translation>
    </message>
    <message>
        <source>Are you sure you want to continue?</source>
        <translation>Вы уверены, что хотите продолжить?</translation>
    </message>
    <message>
        <source>Unsupported server version.</source>
        <translation>Неподдерживаемая версия сервера.</translation>
    </message>
    <message>
        <source>Current server version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Текущая версия сервера: %1.&lt;br&gt;Минимальная требуемая версия: %2.</translation>
    </message>
    <message>
        <source>Current server version is %1.</source>
        <translation>Текущая версия сервера: %1.</translation>
    </message>
    <message>
        <source>WinNET library is not loaded</source>
        <translation>Библиотека WinNET не загружена</translation>
    </message>
    <message>
        <source>WinNET authentication failed</source>
        <translation>Ошибка аутентификации WinNET</translation>
    </message>
    <message>
        <source>The workplace is not available.</source>
        <translation>Рабочее место недоступно.</translation>
    </message>
    <message>
        <source>Protocol %1 is not found.</source>
        <translation>Протокол %1 не найден.</translation>
    </message>
    <message>
        <source>The workplace is not found.</source>
        <translation>Рабочее место не найдено.</translation>
    </message>
    <message>
        <source>SSL Error.</source>
        <translation>Ошибка SSL.</translation>
    </message>
    <message>
        <source>%1

Do you want to ignore these error?</source>
        <translation>%1

Пропустить эти ошибки?</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Ошибка разбора данных.</translation>
    </message>
    <message>
        <source>Authentication in external browser...</source>
        <translation>Аутентификация во внешнем браузере...</translation>
    </message>
    <message>
        <source>Authentication finished. You can close this tab.</source>
        <translation>Аутентификация завершена. Эту вкладку можно закрыть.</translation>
    </message>
    <message>
        <source>Data parsing error. You can close this tab.</source>
        <translation>Ошибка разбора данных. Эту вкладку можно закрыть.</translation>
    </message>
    <message>
        <source>Connection error.</source>
        <translation>Ошибка соединения.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplacesConnect</name>
    <message>
        <source>Unable to launch resource. It is not available.</source>
        <translation>Не удалось запустить ресурс. Он недоступен.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplacesUpdate</name>
    <message>
        <source>Refresh resource list...</source>
        <translation>Обновление списка ресурсов...</translation>
    </message>
    <message>
        <source>Canceled.</source>
        <translation>Отменено.</translation>
    </message>
    <message>
        <source>Server error.</source>
        <translation>Ошибка сервера.</translation>
    </message>
    <message>
        <source>Access denied.</source>
        <translation>Доступ запрещён.</translation>
    </message>
</context>
<context>
    <name>TaskServerShowInfo</name>
    <message>
        <source>Requesting.</source>
        <translation>Запрос.</translation>
    </message>
</context>
<context>
    <name>TaskWorkplaceConnect</name>
    <message>
        <source>Requesting data.</source>
        <translation>Запрос данных.</translation>
    </message>
    <message>
        <source>Requesting server information.</source>
        <translation>Запрос информации о сервере.</translation>
    </message>
    <message>
        <source>Requesting required Client version.</source>
        <translation>Запрос требуемой версии клиента.</translation>
    </message>
    <message>
        <source>Requesting server settings.</source>
        <translation>Запрос настроек сервера.</translation>
    </message>
    <message>
        <source>Send component info.</source>
        <translation>Отправка сведений о компонентах.</translation>
    </message>
    <message>
        <source>Authentication.</source>
        <translation>Аутентификация.</translation>
    </message>
    <message>
        <source>Preparing workplace.</source>
        <translation>Подготовка рабочего места.</translation>
    </message>
    <message>
        <source>Connection to the workplace.</source>
        <translation>Подключение к рабочему месту.</translation>
    </message>
    <message>
        <source>Procotol is not set.</source>
        <translation>Протокол не задан.</translation>
    </message>
    <message>
        <source>Contact administrator.</source>
        <translation>Обратитесь к администратору.</translation>
    </message>
    <message>
        <source>Unsupported server version.</source>
        <translation>Неподдерживаемая версия сервера.</translation>
    </message>
    <message>
        <source>Current server version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Текущая версия сервера: %1.&lt;br&gt;Минимальная требуемая версия: %2.</translation>
    </message>
    <message>
        <source>Current server version is %1.</source>
        <translation>Текущая версия сервера: %1.</translation>
    </message>
    <message>
        <source>Upgrade required.</source>
        <translation>Требуется обновление.</translation>
    </message>
    <message>
        <source>Current client version is %1.&lt;br&gt;Minimum required version is %2.</source>
        <translation>Текущая версия клиента: %1.&lt;br&gt;Минимальная требуемая версия: %2.</translation>
    </message>
    <message>
        <source>Unknown protocol type.</source>
        <translation>Неизвестный тип протокола.</translation>
    </message>
    <message>
        <source>Try to update %1.</source>
        <translation>Попробуйте обновить %1.</translation>
    </message>
    <message>
        <source>To connect, you need a server version at least %1.</source>
        <translation>Для подключения нужна версия сервера не ниже %1.</translation>
    </message>
    <message>
        <source>Preparing to start.</source>
        <translation>Подготовка к запуску.</translation>
    </message>
    <message>
        <source>Data parsing error.</source>
        <translation>Ошибка разбора данных.</translation>
    </message>
    <message>
        <source>You need to have installed %1 to connect to this service.</source>
        <translation>Для подключения к этой услуге необходимо установить %1.</translation>
    </message>
    <message>
        <source>You need to have installed one of this software to connect to this service.</source>
        <translation>Для подключения к этой услуге необходимо установить одну из этих программ.</translation>
    </message>
    <message>
        <source>No compatible version of the %1 was found (requires at least %2).</source>
        <translation>Не найдена совместимая версия %1 (требуется не ниже %2).</translation>
    </message>
    <message>
        <source>The current version: %1. Please update your software and try again.</source>
        <translation>Текущая версия: %1. Обновите программу и повторите попытку.</translation>
    </message>
    <message>
        <source>not detected</source>
        <translation>не определена</translation>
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
        <translation>Подключение к агенту.</translation>
    </message>
    <message>
        <source>The time limit for the session agent response has been exceeded.</source>
        <translation>Превышено время ожидания ответа агента сессии.</translation>
    </message>
    <message>
        <source>Session agent connection error.</source>
        <translation>Ошибка подключения к агенту сессии.</translation>
    </message>
    <message>
        <source>ZOLT session not created.</source>
        <translation>Сессия ZOLT не создана.</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Can&apos;t start %1.</source>
        <translation>Не удаётся запустить %1.</translation>
    </message>
</context>
<context>
    <name>WorkplaceItemWidget</name>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>Unsecurely restart the remote workplace</source>
        <translation>Небезопасно перезапустить удалённое рабочее место</translation>
    </message>
    <message>
        <source>Remove from favorites</source>
        <translation>Удалить из избранного</translation>
    </message>
    <message>
        <source>Add to favorites</source>
        <translation>Добавить в избранное</translation>
    </message>
</context>
<context>
    <name>WorkplacesModel</name>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Favorite</source>
        <translation>Избранное</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Группа</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
</context>
<context>
    <name>TaskWorkplaceChangeState</name>
    <message>
        <source>Are you sure you want to unsecurely restart the remote workplace?</source>
        <translation>Вы уверены, что хотите небезопасно перезапустить удалённое рабочее место?</translation>
    </message>
    <message>
        <source>Requesting.</source>
        <translation>Запрос.</translation>
    </message>
</context>
<context>
    <name>CommandLineUrl</name>
    <message>
        <source>Invalid format.</source>
        <translation>Неверный формат.</translation>
    </message>
    <message>
        <source>Scheme is not set.</source>
        <translation>Не указана схема.</translation>
    </message>
    <message>
        <source>Unsupported scheme &quot;%1&quot;.</source>
        <translation>Неподдерживаемая схема &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>Host is not set.</source>
        <translation>Не указан хост.</translation>
    </message>
    <message>
        <source>Path is not set.</source>
        <translation>Не указан путь.</translation>
    </message>
    <message>
        <source>Wrong path.</source>
        <translation>Неверный путь.</translation>
    </message>
</context>
<context>
    <name>TaskStartApplication</name>
    <message>
        <source>Another instance of %1 is already running.</source>
        <translation>Другой экземпляр %1 уже запущен.</translation>
    </message>
    <message>
        <source>Application will now close.</source>
        <translation>Приложение будет закрыто.</translation>
    </message>
    <message>
        <source>The running instance cannot be reached to show its window. Application will now close.</source>
        <translation>Не удаётся обратиться к запущенному экземпляру, чтобы показать его окно. Приложение будет закрыто.</translation>
    </message>
    <message>
        <source>The server URL is missing.</source>
        <translation>Не указан адрес сервера.</translation>
    </message>
    <message>
        <source>A link asks to open a workplace of the broker %1.</source>
        <translation>Ссылка предлагает открыть рабочее место брокера %1.</translation>
    </message>
    <message>
        <source>The broker %1 was found in the network&apos;s DNS.</source>
        <translation>Брокер %1 найден в DNS сети.</translation>
    </message>
    <message>
        <source>This broker is not among your servers, and the connection to it is not encrypted. Connect only if you trust it.</source>
        <translation>Этого брокера нет среди ваших серверов, и соединение с ним не шифруется. Подключайтесь, только если доверяете ему.</translation>
    </message>
    <message>
        <source>This broker is not among your servers. Connect only if you trust it.</source>
        <translation>Этого брокера нет среди ваших серверов. Подключайтесь, только если доверяете ему.</translation>
    </message>
    <message>
        <source>D&amp;on&apos;t ask again for this broker</source>
        <translation>Больше &amp;не спрашивать об этом брокере</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Подключиться</translation>
    </message>
</context>
<context>
    <name>TaskQuitApplication</name>
    <message>
        <source>Do you really want to leave?</source>
        <translation>Вы действительно хотите выйти?</translation>
    </message>
</context>
<context>
    <name>ClientSettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Тема</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Системный</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Выбранный</translation>
    </message>
    <message>
        <source>Check SSL certificate</source>
        <translation>Проверять SSL-сертификат</translation>
    </message>
    <message>
        <source>Not secure connection warning</source>
        <translation>Предупреждать о незащищённом соединении</translation>
    </message>
    <message>
        <source>Secure password storage</source>
        <translation>Защищённое хранение паролей</translation>
    </message>
    <message>
        <source>Hide on close</source>
        <translation>Скрывать при закрытии</translation>
    </message>
    <message>
        <source>HiDPI (restart required)</source>
        <translation>HiDPI (требуется перезапуск)</translation>
    </message>
    <message>
        <source>Limit the number of concurrently running instances</source>
        <translation>Ограничить число одновременно запущенных экземпляров</translation>
    </message>
    <message>
        <source>Connect to RDP via Selvarine Viewer</source>
        <translation>Подключаться к RDP через Selvarine Viewer</translation>
    </message>
</context>
<context>
    <name>ClientAboutDialog</name>
    <message>
        <source>About %1</source>
        <translation>О программе %1</translation>
    </message>
    <message>
        <source>Technical Info</source>
        <translation>Техническая информация</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>Название: %1</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Версия: %1</translation>
    </message>
    <message>
        <source>OS version: %1</source>
        <translation>Версия ОС: %1</translation>
    </message>
    <message>
        <source>Qt version: %1</source>
        <translation>Версия Qt: %1</translation>
    </message>
    <message>
        <source>Selvarine Viewer: %1</source>
        <translation>Selvarine Viewer: %1</translation>
    </message>
    <message>
        <source>Minimum supported server version: %1</source>
        <translation>Минимальная поддерживаемая версия сервера: %1</translation>
    </message>
    <message>
        <source>Site: &lt;a href=&apos;%1&apos;&gt;&lt;span style=&apos;color:%2;&apos;&gt;%3&lt;/span&gt;&lt;/a&gt;</source>
        <translation>Сайт: &lt;a href=&apos;%1&apos;&gt;&lt;span style=&apos;color:%2;&apos;&gt;%3&lt;/span&gt;&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Search%1</source>
        <translation>Поиск%1</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Не найден</translation>
    </message>
</context>
<context>
    <name>WorkplacesWidget</name>
    <message>
        <source>Job group</source>
        <translation>Группа</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Все</translation>
    </message>
    <message>
        <source>Favorites</source>
        <translation>Избранное</translation>
    </message>
    <message>
        <source>Descending</source>
        <translation>По убыванию</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Перезапустить</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Refreshing</source>
        <translation>Обновление</translation>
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
        <translation>Сбор технической информации.</translation>
    </message>
    <message>
        <source>Collecting server information.</source>
        <translation>Сбор информации о сервере.</translation>
    </message>
    <message>
        <source>Saving technical information.</source>
        <translation>Сохранение технической информации.</translation>
    </message>
    <message>
        <source>The technical information could not be saved.</source>
        <translation>Не удалось сохранить техническую информацию.</translation>
    </message>
</context>
<context>
    <name>TechInfoDialog</name>
    <message>
        <source>Technical Information</source>
        <translation>Техническая информация</translation>
    </message>
    <message>
        <source>Technical information prepared. You can add comments.</source>
        <translation>Техническая информация подготовлена. Вы можете добавить комментарий.</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
</context>
</TS>
