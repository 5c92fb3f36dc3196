<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>The program cannot work without its work folder &quot;%1&quot;.</source>
        <translation>Программа не может работать без своей рабочей папки «%1».</translation>
    </message>
    <message>
        <source>&quot;%1&quot; does not exist.</source>
        <translation>«%1» не существует.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a symbolic link: the program follows no link in its work folder. Remove the link, and the program makes its own in its place.</source>
        <translation>«%1» — символическая ссылка: по ссылкам в своей рабочей папке программа не переходит. Удалите ссылку, и программа создаст на её месте свой файл или папку.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a regular file. Remove it, and the program makes its own file in its place.</source>
        <translation>«%1» — не обычный файл. Удалите его, и программа создаст на его месте свой файл.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder. Remove it, and the program makes its own folder in its place.</source>
        <translation>«%1» — не папка. Удалите его, и программа создаст на его месте свою папку.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; belongs to another user.</source>
        <translation>«%1» принадлежит другому пользователю.</translation>
    </message>
    <message>
        <source>Others than you may write in the folder &quot;%1&quot;.</source>
        <translation>В папку «%1» можете писать не только вы.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be opened: %2</source>
        <translation>Не удалось открыть «%1»: %2</translation>
    </message>
    <message>
        <source>The settings read as their defaults and are not saved.</source>
        <translation>Настройки взяты по умолчанию и не сохраняются.</translation>
    </message>
    <message>
        <source>The work folder &quot;%1&quot; cannot be used now.</source>
        <translation>Рабочую папку «%1» сейчас нельзя использовать.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is larger than %2 MiB: the program reads no settings file that large.</source>
        <translation>«%1» больше %2 МиБ: такой большой файл настроек программа не читает.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds more than %2 lines of sections and keys: the program reads no settings file that long.</source>
        <translation>В «%1» больше %2 строк с разделами и ключами: такой длинный файл настроек программа не читает.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be written: %2</source>
        <translation>Не удалось записать «%1»: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is read-only: the program leaves it as it is. Make it writable (chmod u+w) to have the settings saved.</source>
        <translation>«%1» доступен только для чтения: программа оставляет его как есть. Чтобы настройки сохранялись, разрешите запись в него (chmod u+w).</translation>
    </message>
    <message>
        <source>The settings were not saved.</source>
        <translation>Настройки не сохранены.</translation>
    </message>
    <message>
        <source>The program writes no log in this run.</source>
        <translation>Журнал программы в этот раз не ведется.</translation>
    </message>
    <message>
        <source>The program cannot show its windows and ends.</source>
        <translation>Программа не может показать свои окна и завершается.</translation>
    </message>
</context>
<context>
    <name>WorkFolder</name>
    <message>
        <source>The folder of the user&apos;s data cannot be determined.</source>
        <translation>Не удалось определить папку данных пользователя.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a symbolic link: the program keeps its files only in a folder of its own, never where a link leads. Move the link aside, or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>«%1» — символическая ссылка: свои файлы программа хранит только в собственной папке, а не там, куда ведет ссылка. Уберите ссылку или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a folder. Move it aside, or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>«%1» — не папка. Уберите его или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; belongs to another user. Point XDG_DATA_HOME at a folder of your own.</source>
        <translation>Папка «%1» принадлежит другому пользователю. Укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; on the way to it belongs to another user, who could put another folder in the place of the work folder. Point XDG_DATA_HOME at a folder of your own.</source>
        <translation>«%1» на пути к ней принадлежит другому пользователю: он может подменить рабочую папку. Укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>Members of the group &quot;%2&quot;, not only you, may write in the folder &quot;%1&quot; on the way to it, so they could put another folder in the place of the work folder. Take their right to write away (chmod g-w), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>В папку «%1» на пути к ней могут писать участники группы «%2», а не только вы: они могут подменить рабочую папку. Отнимите у них право записи (chmod g-w) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>Every user may write in the folder &quot;%1&quot; on the way to it, and it has no sticky bit (as /tmp has), so anyone could put another folder in the place of the work folder. Take their right to write away (chmod o-w), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>В папку «%1» на пути к ней может писать любой пользователь, а бита sticky (как у /tmp) у нее нет: любой может подменить рабочую папку. Отнимите у других право записи (chmod o-w) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; cannot be made: %2</source>
        <translation>Папку «%1» не удалось создать: %2</translation>
    </message>
    <message>
        <source>The access control list of the folder &quot;%1&quot; on the way to it lets the user &quot;%2&quot; write in it, so they could put another folder in the place of the work folder. Take the user out of the list (setfacl -x u:%2), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>Список доступа папки «%1» на пути к ней разрешает писать в нее пользователю «%2»: он может подменить рабочую папку. Уберите его из списка (setfacl -x u:%2) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>Members of the group &quot;%2&quot;, not only you, may write in the folder &quot;%1&quot;, so they could have put files of their own there. The program leaves the permissions of an existing folder as they are: take the others&apos; right to write away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>В папку «%1» могут писать участники группы «%2», а не только вы: они могли положить туда свои файлы. Права доступа к уже существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>Every user may write in the folder &quot;%1&quot;, so anyone could have put files of their own there. The program leaves the permissions of an existing folder as they are: take the others&apos; right to write away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>В папку «%1» может писать любой пользователь: кто угодно мог положить туда свои файлы. Права доступа к уже существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>The access control list of the folder &quot;%1&quot; lets the user &quot;%2&quot; write in it, so they could have put files of their own there. The program leaves the permissions of an existing folder as they are: take the others&apos; right to write away (chmod go-w, setfacl -b), or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>Список доступа папки «%1» разрешает писать в нее пользователю «%2»: он мог положить туда свои файлы. Права доступа к уже существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; belongs to the user &quot;%2&quot;: only files and folders of your own may lie in the work folder and in the folder that holds it. Remove what is not yours, or point XDG_DATA_HOME at a folder of your own.</source>
        <translation>«%1» принадлежит пользователю «%2»: в рабочей папке и в папке над ней могут лежать только ваши файлы и папки. Удалите чужое или укажите в XDG_DATA_HOME свою папку.</translation>
    </message>
    <message>
        <source>The permissions of the folder &quot;%1&quot; cannot be read: %2</source>
        <translation>Не удалось прочитать права доступа к папке «%1»: %2</translation>
    </message>
    <message>
        <source>The work folder cannot be checked without /proc, which is not mounted here or cannot be read. Mount it (mount -t proc proc /proc) and try again.</source>
        <translation>Рабочую папку нельзя проверить без /proc, а она здесь не смонтирована или недоступна для чтения. Смонтируйте ее (mount -t proc proc /proc) и повторите попытку.</translation>
    </message>
</context>
<context>
    <name>Display</name>
    <message>
        <source>No X display is named: DISPLAY is not set.</source>
        <translation>X-дисплей не указан: переменная DISPLAY не задана.</translation>
    </message>
    <message>
        <source>The X server of the display &quot;%1&quot; cannot be reached or does not let the program in.</source>
        <translation>X-сервер дисплея «%1» недоступен или не пускает программу.</translation>
    </message>
    <message>
        <source>The Wayland display &quot;%1&quot; cannot be reached.</source>
        <translation>Дисплей Wayland «%1» недоступен.</translation>
    </message>
    <message>
        <source>The Wayland display &quot;%1&quot; took the connection but gave no answer within %2 seconds.</source>
        <translation>Дисплей Wayland «%1» принял подключение, но не ответил за %2 с.</translation>
    </message>
    <message>
        <source>The X server of the display &quot;%1&quot; took the connection but gave no answer within %2 seconds.</source>
        <translation>X-сервер дисплея «%1» принял подключение, но не ответил за %2 с.</translation>
    </message>
    <message>
        <source>WAYLAND_DISPLAY names &quot;%1&quot;, but the program opens a Wayland display only where XDG_SESSION_TYPE is &quot;wayland&quot; or QT_QPA_PLATFORM names it.</source>
        <translation>WAYLAND_DISPLAY указывает «%1», но дисплей Wayland программа открывает, только если XDG_SESSION_TYPE равна «wayland» или его называет QT_QPA_PLATFORM.</translation>
    </message>
    <message>
        <source>Check that WAYLAND_DISPLAY names a Wayland display that runs, or DISPLAY the display of an X server that runs and lets you in (XAUTHORITY names the file of your key to it), or start the program in a desktop session.</source>
        <translation>Проверьте, что в WAYLAND_DISPLAY указан работающий дисплей Wayland или в DISPLAY — дисплей работающего X-сервера, к которому у вас есть доступ (файл ключа к нему указан в XAUTHORITY), либо запустите программу в сеансе рабочего стола.</translation>
    </message>
    <message>
        <source>Check that DISPLAY names the display of an X server that runs and lets you in (XAUTHORITY names the file of your key to it), or start the program in a desktop session.</source>
        <translation>Проверьте, что в DISPLAY указан дисплей работающего X-сервера, к которому у вас есть доступ (файл ключа к нему указан в XAUTHORITY), либо запустите программу в сеансе рабочего стола.</translation>
    </message>
</context>
</TS>
