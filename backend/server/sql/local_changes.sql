-- The local change feed: after each committed change to a synced table, a notification on the
-- channel quillmark_changes carries the table, the kind of change, the owner and the row (or,
-- when the row is too large for a notification, its key columns only). quillmark-backend's
-- Realtime service turns these into postgres_changes events. Applied after the migrations.
create or replace function quillmark_local.notify_change() returns trigger
language plpgsql
as $$
declare
  v_record jsonb := to_jsonb(new);
  v_payload text;
  v_stamp text := to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"');
  -- Column names and type names, which clients use to convert the values: read from the
  -- catalog when the trigger is made (this file runs at every start, after the migrations),
  -- not once per changed row.
  v_columns jsonb := tg_argv[0]::jsonb;
begin
  v_payload := jsonb_build_object(
    'table', tg_table_name, 'schema', tg_table_schema, 'type', tg_op,
    'user_id', new.user_id, 'commit_timestamp', v_stamp, 'columns', v_columns,
    'record', v_record, 'old_record', case when tg_op = 'UPDATE' then jsonb_build_object('id', old.id) end)::text;
  if octet_length(v_payload) > 7000 then
    v_payload := jsonb_build_object(
      'table', tg_table_name, 'schema', tg_table_schema, 'type', tg_op,
      'user_id', new.user_id, 'commit_timestamp', v_stamp, 'columns', v_columns,
      'record', jsonb_build_object('id', new.id, 'user_id', new.user_id,
                                   'server_seq', new.server_seq, 'deleted', new.deleted),
      'old_record', case when tg_op = 'UPDATE' then jsonb_build_object('id', old.id) end,
      'truncated', true)::text;
  end if;
  perform pg_notify('quillmark_changes', v_payload);
  return null;
end;
$$;

do $$
declare
  t text;
begin
  foreach t in array array['notebooks', 'tags', 'notes', 'attachments', 'saved_searches'] loop
    execute format('drop trigger if exists notify_change on public.%I', t);
    execute format('create trigger notify_change after insert or update on public.%I '
                   'for each row execute function quillmark_local.notify_change(%L)', t,
                   (select jsonb_agg(jsonb_build_object('name', a.attname, 'type', ty.typname)
                                     order by a.attnum)
                    from pg_catalog.pg_attribute a
                    join pg_catalog.pg_type ty on ty.oid = a.atttypid
                    where a.attrelid = ('public.' || t)::regclass and a.attnum > 0
                      and not a.attisdropped)::text);
  end loop;
end;
$$;
