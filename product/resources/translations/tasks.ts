<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>ProgressDialog</name>
    <message>
        <source>Task</source>
        <translation>Задача</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Статус</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>ostrel::ProgressDialog</name>
    <message>
        <source>Performing the operation</source>
        <translation>Выполнение операции</translation>
    </message>
    <message>
        <source>Performing %1 (total files %2).</source>
        <translation>Выполняется %1 (всего файлов %2).</translation>
    </message>
    <message>
        <source>Performing</source>
        <translation>Выполняется</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Успех</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Not run</source>
        <translation>Не выполнено</translation>
    </message>
</context>
<context>
    <name>ostrel::ProgressDialogST</name>
    <message>
        <source>Performing the operation</source>
        <translation>Выполнение операции</translation>
    </message>
    <message>
        <source>Performing %1 (total files %2).</source>
        <translation>Выполняется %1 (всего файлов %2).</translation>
    </message>
    <message>
        <source>Performing</source>
        <translation>Выполняется</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Успех</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Not run</source>
        <translation>Не выполнено</translation>
    </message>
</context>
<context>
    <name>ostrel::UiTaskService</name>
    <message>
        <source>Specify the file that matches the signature file "%1"</source>
        <translation>Укажите файл, которому соответствует файл подписи "%1"</translation>
    </message>
    <message>
        <source>Specify detached sign file for "%1"</source>
        <translation>Укажите файл открепленной подписи для "%1"</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>Signature files (*%1);;All files (*)</source>
        <translation>Файлы подписи (*%1);;Все файлы (*)</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Processed tasks: %1</source>
        <translation>Обработано задач: %1</translation>
    </message>
    <message>
        <source>&lt;b&gt;Operation is completed.&lt;/b&gt;The number of completed tasks %1 from %2.</source>
        <translation>&lt;b&gt;Операция завершена.&lt;/b&gt; Количество выполненных задач %1 из %2.</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Статус завершения:</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Успех</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Not run</source>
        <translation>Не выполнено</translation>
    </message>
    <message>
        <source>Not run: the operation was cancelled by the user</source>
        <translation>Не выполнено: операция отменена пользователем</translation>
    </message>
    <message>
        <source>Input file:</source>
        <translation>Входной файл (группа файлов):</translation>
    </message>
    <message>
        <source>Output file:</source>
        <translation>Выходной файл (группа файлов):</translation>
    </message>
    <message>
        <source>Output folder:</source>
        <translation>Папка с результатом:</translation>
    </message>
    <message>
        <source>Error description:</source>
        <translation>Описание ошибки:</translation>
    </message>
    <message>
        <source>Last OS error:</source>
        <translation>Последняя ошибка операционной системы:</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Ошибка обработки: </translation>
    </message>
    <message>
        <source>Error writing to the work folder &quot;%1&quot;, where the file &quot;%2&quot; is made</source>
        <translation>Ошибка записи в рабочую папку &quot;%1&quot;, где создается файл &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Error writing to the work folder &quot;%1&quot;, where the archive decrypted from &quot;%2&quot; is made</source>
        <translation>Ошибка записи в рабочую папку &quot;%1&quot;, где создается архив, расшифрованный из файла &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Error writing to the work folder &quot;%1&quot;, where the data decrypted from &quot;%2&quot; are made</source>
        <translation>Ошибка записи в рабочую папку &quot;%1&quot;, где создаются данные, расшифрованные из файла &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Error writing the archive decrypted from &quot;%1&quot;</source>
        <translation>Ошибка записи архива, расшифрованного из файла &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Error writing the data decrypted from &quot;%1&quot;</source>
        <translation>Ошибка записи данных, расшифрованных из файла &quot;%1&quot;</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; was not made. %2</source>
        <translation>Файл &quot;%1&quot; не создан. %2</translation>
    </message>
    <message>
        <source>The work folder &quot;%1&quot; was replaced by another folder while the file was made.</source>
        <translation>Рабочая папка &quot;%1&quot; была заменена другой папкой, пока создавался файл.</translation>
    </message>
    <message>
        <source>The work folder &quot;%1&quot; was replaced by another folder while files were made and read in it.</source>
        <translation>Рабочая папка &quot;%1&quot; была заменена другой папкой, пока в ней создавались и читались файлы.</translation>
    </message>
    <message>
        <source>It was not written whole in the work folder &quot;%1&quot;.</source>
        <translation>Он не был полностью записан в рабочей папке &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>No new name for a temporary file could be taken in the work folder &quot;%1&quot;.</source>
        <translation>В рабочей папке &quot;%1&quot; не удалось занять новое имя для временного файла.</translation>
    </message>
</context>
</TS>
