<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>No archive is open</source>
        <translation>Архив не открыт</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; is not a ZIP archive or is damaged</source>
        <translation>Файл &quot;%1&quot; не является ZIP-архивом или повреждён</translation>
    </message>
    <message>
        <source>Cannot create the archive &quot;%1&quot;</source>
        <translation>Не удалось создать архив &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot write the archive &quot;%1&quot;</source>
        <translation>Ошибка записи архива &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot read the file &quot;%1&quot;</source>
        <translation>Не удалось прочитать файл &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; changed while it was being archived</source>
        <translation>Файл &quot;%1&quot; изменился во время архивирования</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; is outside the archive&apos;s root folder</source>
        <translation>Файл &quot;%1&quot; находится вне корневой папки архива</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; has a name that cannot be used</source>
        <translation>Элемент архива &quot;%1&quot; имеет недопустимое имя</translation>
    </message>
    <message>
        <source>The archive has no entry number %1</source>
        <translation>В архиве нет элемента с номером %1</translation>
    </message>
    <message>
        <source>The archive &quot;%1&quot; holds more than %2 entries</source>
        <translation>Архив &quot;%1&quot; содержит более %2 элементов</translation>
    </message>
    <message>
        <source>An archive holds at most %1 files</source>
        <translation>Архив может содержать не более %1 файлов</translation>
    </message>
    <message>
        <source>Entries of the archive &quot;%1&quot; share their data (a ZIP bomb)</source>
        <translation>Элементы архива &quot;%1&quot; используют одни и те же данные (ZIP-бомба)</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; unpacks to far more data than its size allows (a ZIP bomb)</source>
        <translation>Элемент архива &quot;%1&quot; распаковывается в объём данных, недопустимо большой для его размера (ZIP-бомба)</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is compressed by the method %2, which this program does not unpack: ask for the archive to be made with ordinary compression (Deflate) and without encryption</source>
        <translation>Элемент архива &quot;%1&quot; сжат методом %2, который эта программа не распаковывает: попросите создать архив с обычным сжатием (Deflate) и без шифрования</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is encrypted (%2), and this program does not unpack encrypted archives: ask for the archive to be made without encryption</source>
        <translation>Элемент архива &quot;%1&quot; зашифрован (%2), а зашифрованные архивы эта программа не распаковывает: попросите создать архив без шифрования</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is damaged: its checksum does not match</source>
        <translation>Элемент архива &quot;%1&quot; повреждён: контрольная сумма не совпадает</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is damaged</source>
        <translation>Элемент архива &quot;%1&quot; повреждён</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is named as a folder but holds data</source>
        <translation>Элемент архива &quot;%1&quot; назван как папка, но содержит данные</translation>
    </message>
    <message>
        <source>Not enough free disk space to unpack the archive &quot;%1&quot;</source>
        <translation>Недостаточно свободного места на диске для распаковки архива &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot read the archive &quot;%1&quot;</source>
        <translation>Не удалось прочитать архив &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot create the folder &quot;%1&quot;</source>
        <translation>Не удалось создать папку &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot write the file &quot;%1&quot;</source>
        <translation>Не удалось записать файл &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Cannot unpack the entry &quot;%1&quot; of the archive &quot;%2&quot;</source>
        <translation>Не удалось распаковать элемент &quot;%1&quot; архива &quot;%2&quot;</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; is not a regular file: pipes, devices, folders and the files of /proc and /sys are not archived</source>
        <translation>Файл &quot;%1&quot; не является обычным файлом: каналы, устройства, папки и файлы /proc и /sys не архивируются</translation>
    </message>
    <message>
        <source>The name of the file &quot;%1&quot; holds a backslash, which archive entry names cannot hold: rename the file</source>
        <translation>Имя файла &quot;%1&quot; содержит обратную косую черту, недопустимую в именах элементов архива: переименуйте файл</translation>
    </message>
    <message>
        <source>The archive entries &quot;%1&quot; and &quot;%2&quot; would be unpacked into the same file</source>
        <translation>Элементы архива &quot;%1&quot; и &quot;%2&quot; распаковались бы в один и тот же файл</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is neither a file nor a folder (a link or a volume label)</source>
        <translation>Элемент архива &quot;%1&quot; не является ни файлом, ни папкой (это ссылка или метка тома)</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; is a file, and the entry &quot;%2&quot; takes it for a folder</source>
        <translation>Элемент архива &quot;%1&quot; является файлом, а элемент &quot;%2&quot; считает его папкой</translation>
    </message>
    <message>
        <source>The name of the archive entry &quot;%1&quot; is in no known character set: ask for the archive to be made with its names in UTF-8</source>
        <translation>Имя элемента архива &quot;%1&quot; записано в неизвестной кодировке: попросите создать архив с именами в UTF-8</translation>
    </message>
    <message>
        <source>The archive &quot;%1&quot; is damaged: it holds bytes that belong to none of its records</source>
        <translation>Архив &quot;%1&quot; повреждён: в нём есть байты, не принадлежащие ни одной из его записей</translation>
    </message>
    <message>
        <source>The archive &quot;%1&quot; is damaged: bytes follow its end</source>
        <translation>Архив &quot;%1&quot; повреждён: после его конца записаны лишние байты</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; holds an extra field of kind %2, which this program does not read: ask for the archive to be made by another program</source>
        <translation>Элемент архива &quot;%1&quot; содержит дополнительное поле вида %2, которое эта программа не читает: попросите создать архив другой программой</translation>
    </message>
    <message>
        <source>The name of the archive entry &quot;%1&quot; ends with &quot;;&quot; and a version number, which other unpacking programs leave out of the file&apos;s name: ask for the archive to be made without it</source>
        <translation>Имя элемента архива &quot;%1&quot; оканчивается на &quot;;&quot; и номер версии, который другие программы распаковки отбрасывают из имени файла: попросите создать архив без него</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; separates its folders with backslashes, which other unpacking programs keep in the file&apos;s name: ask for the archive to be made with &quot;/&quot; between folders</source>
        <translation>Элемент архива &quot;%1&quot; разделяет папки обратной косой чертой, которую другие программы распаковки оставляют в имени файла: попросите создать архив с &quot;/&quot; между папками</translation>
    </message>
    <message>
        <source>The archive entries &quot;%1&quot; and &quot;%2&quot; may be unpacked under one name by other unpacking programs or on other systems: ask for the archive to be made without one of them</source>
        <translation>Элементы архива &quot;%1&quot; и &quot;%2&quot; другие программы распаковки или другие системы могут записать под одним именем: попросите создать архив без одного из них</translation>
    </message>
    <message>
        <source>The archive entry &quot;%1&quot; has two names that other unpacking programs read apart (in its headers or a Unicode Path field): ask for the archive to be made again</source>
        <translation>У элемента архива &quot;%1&quot; два имени, которые другие программы распаковки читают по-разному (в его заголовках или в поле Unicode Path): попросите создать архив заново</translation>
    </message>
</context>
</TS>
