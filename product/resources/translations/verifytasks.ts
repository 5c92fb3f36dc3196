<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>QObject</name>
    <message>
        <source>Checking the signature</source>
        <translation>Проверка подписи</translation>
    </message>
    <message>
        <source>File extraction</source>
        <translation>Извлечение файла</translation>
    </message>
    <message>
        <source>A temporary folder cannot be created in the work folder.</source>
        <translation>Не удалось создать временную папку в рабочей папке.</translation>
    </message>
    <message>
        <source>No new folder can be made in the work folder &quot;%1&quot;: %2</source>
        <translation>В рабочей папке «%1» не удается создать новую папку: %2</translation>
    </message>
    <message>
        <source>The data signed in "%1" differ from the archive's file "%2": both would be extracted to the one file</source>
        <translation>Данные, подписанные в "%1", отличаются от файла архива "%2": оба извлеклись бы в один и тот же файл</translation>
    </message>
    <message>
        <source>The folder "%1" is in the place of an extracted file: nothing was extracted</source>
        <translation>Папка "%1" находится на месте извлекаемого файла: ничего не извлечено</translation>
    </message>
    <message>
        <source>"%1" is no regular file and cannot be replaced by an extracted file: nothing was extracted</source>
        <translation>"%1" не является обычным файлом и не может быть замещён извлекаемым файлом: ничего не извлечено</translation>
    </message>
    <message>
        <source>An extracted file would replace the input "%1": nothing was extracted</source>
        <translation>Извлекаемый файл заместил бы входной файл "%1": ничего не извлечено</translation>
    </message>
    <message>
        <source>%1. Nothing was extracted: no extracted file was kept, and the files it replaced are as they were</source>
        <translation>%1. Ничего не извлечено: извлечённые файлы не сохранены, замещённые ими файлы остались прежними</translation>
    </message>
    <message>
        <source>Nothing was extracted from &quot;%1&quot;. %2</source>
        <translation>Из файла &quot;%1&quot; ничего не извлечено. %2</translation>
    </message>
    <message>
        <source>The extracted file "%1" could not be put in its place</source>
        <translation>Не удалось поместить извлечённый файл "%1" на его место</translation>
    </message>
    <message>
        <source>The extracted file "%1" could not be put in its place: another file was put in the place of its new file while it was written</source>
        <translation>Не удалось поместить извлечённый файл "%1" на его место: пока новый файл записывался, на его место был подложен другой файл</translation>
    </message>
    <message>
        <source>The file "%1" could not be replaced: it could not be kept aside until every extracted file is in its place</source>
        <translation>Не удалось заместить файл "%1": его не удалось временно сохранить рядом, пока все извлекаемые файлы не займут свои места</translation>
    </message>
</context>
<context>
    <name>ostrel::tasks::CryptoUniversalSignVerify</name>
    <message>
        <source>The signature could not be verified.</source>
        <translation>Не удалось проверить подпись.</translation>
    </message>
    <message>
        <source>The signatures of &quot;%1&quot; were not checked. %2</source>
        <translation>Подписи файла &quot;%1&quot; не проверены. %2</translation>
    </message>
</context>
</TS>
