-- The private bucket of attachment bytes, with per-user folders (<user id>/<attachment id>),
-- and the change feed of the synced tables. Both are guarded: they apply wherever the storage
-- schema and the realtime publication exist.
do $$
begin
  if to_regclass('storage.buckets') is null or to_regclass('storage.objects') is null then
    raise notice 'no storage schema here: bucket and policies skipped';
    return;
  end if;
  insert into storage.buckets (id, name, public)
  values ('attachments', 'attachments', false)
  on conflict (id) do update set public = false;

  drop policy if exists "attachments: own folder read" on storage.objects;
  drop policy if exists "attachments: own folder insert" on storage.objects;
  drop policy if exists "attachments: own folder update" on storage.objects;
  drop policy if exists "attachments: own folder delete" on storage.objects;
  create policy "attachments: own folder read" on storage.objects for select to authenticated
    using (bucket_id = 'attachments' and (storage.foldername(name))[1] = (select auth.uid()::text)
           and (select public.caller_not_blocked()));
  create policy "attachments: own folder insert" on storage.objects for insert to authenticated
    with check (bucket_id = 'attachments' and (storage.foldername(name))[1] = (select auth.uid()::text)
           and (select public.caller_not_blocked()));
  create policy "attachments: own folder update" on storage.objects for update to authenticated
    using (bucket_id = 'attachments' and (storage.foldername(name))[1] = (select auth.uid()::text)
           and (select public.caller_not_blocked()))
    with check (bucket_id = 'attachments' and (storage.foldername(name))[1] = (select auth.uid()::text)
           and (select public.caller_not_blocked()));
  create policy "attachments: own folder delete" on storage.objects for delete to authenticated
    using (bucket_id = 'attachments' and (storage.foldername(name))[1] = (select auth.uid()::text)
           and (select public.caller_not_blocked()));
end;
$$;

do $$
declare
  t text;
begin
  if not exists (select 1 from pg_catalog.pg_publication where pubname = 'supabase_realtime') then
    raise notice 'no realtime publication here: change feed not configured';
    return;
  end if;
  foreach t in array array['notebooks', 'tags', 'notes', 'attachments', 'saved_searches'] loop
    if not exists (select 1 from pg_catalog.pg_publication_tables
                   where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t) then
      execute format('alter publication supabase_realtime add table public.%I', t);
    end if;
  end loop;
end;
$$;
