<?xml version="1.0" encoding="UTF-8"?>
<!--
  svefakt.xsl: shows an electronic supplier invoice (Svefaktura, UBL) as an
  HTML page with Swedish labels. The report service reads it from its own
  folder and sends the page in windows-1252. The page is self-contained: no
  style sheets, scripts or pictures from elsewhere.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:inv="urn:sfti:documents:BasicInvoice:1:0"
    xmlns:cac="urn:sfti:CommonAggregateComponents:1:0"
    xmlns:cbc="urn:oasis:names:tc:ubl:CommonBasicComponents:1:0"
    exclude-result-prefixes="inv cac cbc">

  <xsl:output method="html" encoding="windows-1252" indent="yes"
      doctype-public="-//W3C//DTD HTML 4.01//EN"/>

  <!-- Amounts as Swedish invoices print them: 12 345,60. -->
  <xsl:decimal-format name="sv" decimal-separator="," grouping-separator="&#160;"/>

  <xsl:template name="amount">
    <xsl:param name="value"/>
    <xsl:value-of select="format-number($value, '#&#160;##0,00', 'sv')"/>
  </xsl:template>

  <xsl:template name="party">
    <xsl:param name="party"/>
    <div class="namn"><xsl:value-of select="$party/cac:PartyName/cbc:Name"/></div>
    <div><xsl:value-of select="$party/cac:Address/cbc:StreetName"/></div>
    <div>
      <xsl:value-of select="$party/cac:Address/cbc:PostalZone"/>
      <xsl:text> </xsl:text>
      <xsl:value-of select="$party/cac:Address/cbc:CityName"/>
    </div>
    <xsl:if test="$party/cac:Contact/cbc:Name">
      <div>Referens: <xsl:value-of select="$party/cac:Contact/cbc:Name"/></div>
    </xsl:if>
  </xsl:template>

  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <!-- Any other document: a short notice instead of an empty page. -->
  <xsl:template match="/*" priority="-1">
    <html lang="sv">
      <head><title>Faktura</title></head>
      <body><p>Dokumentet är ingen faktura som kan visas.</p></body>
    </html>
  </xsl:template>

  <xsl:template match="inv:Invoice">
    <xsl:variable name="currency" select="inv:InvoiceCurrencyCode"/>
    <html lang="sv">
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=windows-1252"/>
        <title>Faktura <xsl:value-of select="inv:ID"/></title>
        <style type="text/css">
          body { font-family: Verdana, "DejaVu Sans", sans-serif; font-size: 10pt; margin: 2em; }
          h1 { font-size: 18pt; margin: 0 0 0.5em 0; }
          table { border-collapse: collapse; }
          th, td { padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
          .parter td { width: 50%; padding-bottom: 1em; }
          .rubrik { font-weight: bold; color: #555555; }
          .namn { font-weight: bold; }
          .rader { width: 100%; margin-top: 1em; }
          .rader th { border-bottom: 2px solid #000000; }
          .rader td { border-bottom: 1px solid #cccccc; }
          .belopp { text-align: right; white-space: nowrap; }
          .summa td { border: none; }
          .attbetala td { font-weight: bold; border-top: 2px solid #000000; }
        </style>
      </head>
      <body>
        <h1>Faktura</h1>
        <table class="fakta">
          <tr><td class="rubrik">Fakturanummer</td><td><xsl:value-of select="inv:ID"/></td></tr>
          <tr><td class="rubrik">Fakturadatum</td><td><xsl:value-of select="cbc:IssueDate"/></td></tr>
          <tr><td class="rubrik">Förfallodatum</td><td><xsl:value-of select="cac:PaymentMeans/cbc:PaymentDueDate"/></td></tr>
          <tr><td class="rubrik">Valuta</td><td><xsl:value-of select="$currency"/></td></tr>
        </table>
        <table class="parter" width="100%">
          <tr>
            <td>
              <div class="rubrik">Leverantör</div>
              <xsl:call-template name="party">
                <xsl:with-param name="party" select="cac:SellerParty/cac:Party"/>
              </xsl:call-template>
            </td>
            <td>
              <div class="rubrik">Köpare</div>
              <xsl:call-template name="party">
                <xsl:with-param name="party" select="cac:BuyerParty/cac:Party"/>
              </xsl:call-template>
            </td>
          </tr>
        </table>
        <table class="rader">
          <tr>
            <th>Rad</th><th>Beskrivning</th><th class="belopp">Antal</th><th>Enhet</th>
            <th class="belopp">Belopp</th>
          </tr>
          <xsl:for-each select="cac:InvoiceLine">
            <tr>
              <td><xsl:value-of select="cbc:ID"/></td>
              <td><xsl:value-of select="cac:Item/cbc:Description"/></td>
              <td class="belopp"><xsl:value-of select="cbc:InvoicedQuantity"/></td>
              <td><xsl:value-of select="cbc:InvoicedQuantity/@quantityUnitCode"/></td>
              <td class="belopp">
                <xsl:call-template name="amount">
                  <xsl:with-param name="value" select="cbc:LineExtensionAmount"/>
                </xsl:call-template>
              </td>
            </tr>
          </xsl:for-each>
          <tr class="summa">
            <td colspan="4" class="belopp">Summa exkl. moms</td>
            <td class="belopp">
              <xsl:call-template name="amount">
                <xsl:with-param name="value" select="cac:LegalTotal/cbc:TaxExclusiveTotalAmount"/>
              </xsl:call-template>
            </td>
          </tr>
          <tr class="summa">
            <td colspan="4" class="belopp">Moms</td>
            <td class="belopp">
              <xsl:call-template name="amount">
                <xsl:with-param name="value" select="cac:TaxTotal/cbc:TotalTaxAmount"/>
              </xsl:call-template>
            </td>
          </tr>
          <tr class="attbetala">
            <td colspan="4" class="belopp">Att betala</td>
            <td class="belopp">
              <xsl:call-template name="amount">
                <xsl:with-param name="value" select="cac:LegalTotal/cbc:TaxInclusiveTotalAmount"/>
              </xsl:call-template>
              <xsl:text> </xsl:text>
              <xsl:value-of select="$currency"/>
            </td>
          </tr>
        </table>
        <table class="fakta">
          <tr><td class="rubrik">Bankgiro</td><td><xsl:value-of select="cac:PaymentMeans/cac:PayeeFinancialAccount/cbc:ID"/></td></tr>
          <tr><td class="rubrik">OCR</td><td><xsl:value-of select="cac:PaymentMeans/cac:PayeeFinancialAccount/cbc:PaymentInstructionID"/></td></tr>
        </table>
        <xsl:for-each select="cbc:Note">
          <p class="meddelande"><span class="rubrik">Meddelande: </span><xsl:value-of select="."/></p>
        </xsl:for-each>
      </body>
    </html>
  </xsl:template>

</xsl:stylesheet>
