{ A console sample of the kvoptical unit, for Delphi and Free Pascal.
    kvconsole              the library's versions and the number of sensors
    kvconsole BMP...       the feature template of each image file as Base64,
                           and whether the first image's finger is each other's
    kvconsole capture BMP  captures from the first sensor (20 s) into a file }
program kvconsole;

{$APPTYPE CONSOLE}
{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  SysUtils, kvoptical;

var
  Images: array of TKvImage;
  Templates: array of TKvTemplate;
  Extracted: array of Boolean;
  Image: TKvImage;
  I: Integer;

begin
  WriteLn('library: ', KvDllVersion);
  WriteLn('algorithm: ', KvAlgVersion);
  try
    I := KvDeviceCount;
    WriteLn('sensors: ', I);
  except
    on E: EKvOptical do WriteLn('sensors: none (', E.Message, ')');
  end;

  if (ParamCount = 2) and (ParamStr(1) = 'capture') then
  begin
    try
      kvSetLanguage(0);
      KvCapture(0, Image, 20000, True);
      KvSaveImage(ParamStr(2), Image);
      WriteLn(ParamStr(2), ': ', KvTemplateToText(KvExtract(Image)));
    except
      on E: EKvOptical do
      begin
        WriteLn('capture: ', E.Message);
        Halt(1);
      end;
    end;
    Exit;
  end;

  SetLength(Images, ParamCount);
  SetLength(Templates, ParamCount);
  SetLength(Extracted, ParamCount);
  for I := 0 to ParamCount - 1 do
  begin
    Extracted[I] := False;
    try
      KvLoadImage(ParamStr(I + 1), Images[I]);
      Templates[I] := KvExtract(Images[I]);
      Extracted[I] := True;
      WriteLn(ParamStr(I + 1), ': ', KvTemplateToText(Templates[I]));
    except
      on E: EKvOptical do WriteLn(ParamStr(I + 1), ': ', E.Message);
    end;
  end;
  if (ParamCount > 1) and Extracted[0] then
    for I := 1 to ParamCount - 1 do
      if Extracted[I] then
        if KvMatch(Templates[0], Templates[I]) then
          WriteLn(ParamStr(I + 1), ' matches ', ParamStr(1))
        else
          WriteLn(ParamStr(I + 1), ' does not match ', ParamStr(1));
end.
