<?xml version="1.0" encoding="UTF-8"?>
<!-- The signature-check report as an HTML page (the stylesheet of the Russian and Portuguese
     interfaces): one list item per container that holds signatures, whatever its depth. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" omit-xml-declaration="yes" indent="no"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title>Отчет о проверке ЭП</title>
      </head>
      <body>
        <h1>Отчет о проверке ЭП</h1>
        <p><b>Время создания отчета: </b><xsl:value-of select="report/@time"/></p>
        <ul>
          <xsl:apply-templates select="//container[sign_checking_result]"/>
        </ul>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="container">
    <li>
      <p>
        <xsl:choose>
          <xsl:when test="string(@sign_file) != '' and string(@data_file) != ''">
            <b>Проверены файлы: </b><xsl:value-of select="@sign_file"/> и <xsl:value-of select="@data_file"/>
          </xsl:when>
          <xsl:otherwise>
            <b>Проверен файл: </b><xsl:value-of select="@sign_file"/>
          </xsl:otherwise>
        </xsl:choose>
      </p>
      <ul>
        <xsl:apply-templates select="sign_checking_result"/>
      </ul>
    </li>
  </xsl:template>

  <xsl:template match="sign_checking_result">
    <li>
      <p>
        <b>ЭП: </b>
        <xsl:choose>
          <xsl:when test="sign/@is_valid != '0'">ВЕРНА</xsl:when>
          <xsl:when test="sign/@weak_algorithm = '1'">НЕ ПРОВЕРЕНА (ненадежный алгоритм)</xsl:when>
          <xsl:when test="sign/@refused = 'timestamp'">НЕ ПРИНЯТА (штамп времени)<xsl:if test="string(sign/@result_desc) != ''">. <xsl:value-of select="sign/@result_desc"/></xsl:if></xsl:when>
          <xsl:otherwise>НЕ ВЕРНА</xsl:otherwise>
        </xsl:choose>
      </p>
      <xsl:if test="sign_time">
        <p><b>Время подписи: </b><xsl:value-of select="sign_time"/></p>
      </xsl:if>
      <xsl:apply-templates select="certificate"/>
      <xsl:if test="timestamp">
        <p>
          <b>Штамп времени: </b>
          <xsl:choose>
            <xsl:when test="timestamp/@checked = '0'">НЕ ПРОВЕРЕН</xsl:when>
            <xsl:otherwise>
              <xsl:if test="string(timestamp) != ''"><xsl:value-of select="timestamp"/> - </xsl:if>
              <xsl:choose>
                <xsl:when test="timestamp/@is_valid != '0'">ВЕРЕН</xsl:when>
                <xsl:otherwise>
                  <xsl:choose>
                    <xsl:when test="timestamp/@cause = 'weak_algorithm'">НЕ ПРОВЕРЕН</xsl:when>
                    <xsl:when test="timestamp/@cause = 'certificate'">НЕ ПРИНЯТ</xsl:when>
                    <xsl:otherwise>НЕ ВЕРЕН</xsl:otherwise>
                  </xsl:choose>
                  <xsl:if test="string(timestamp/@result_desc) != ''"> (<xsl:value-of select="timestamp/@result_desc"/>)</xsl:if>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:otherwise>
          </xsl:choose>
        </p>
      </xsl:if>
    </li>
  </xsl:template>

  <xsl:template match="certificate">
    <p>
      <b>Статус сертификата: </b>
      <xsl:choose>
        <xsl:when test="@is_valid != '0'">ДЕЙСТВИТЕЛЕН</xsl:when>
        <xsl:otherwise>НЕ ДЕЙСТВИТЕЛЕН (<xsl:value-of select="@result_desc"/>)</xsl:otherwise>
      </xsl:choose>
    </p>
    <p><b>Сведения о сертификате</b></p>
    <p>Кому выдан: <xsl:value-of select="subject_name"/></p>
    <p>Кем выдан: <xsl:value-of select="issuer_name"/></p>
    <p>Серийный номер: <xsl:value-of select="serial"/></p>
    <p>Действителен с: <xsl:value-of select="not_before"/></p>
    <p>Действителен по: <xsl:value-of select="not_after"/></p>
  </xsl:template>
</xsl:stylesheet>
